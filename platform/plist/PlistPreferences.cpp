#include "platform/plist/PlistPreferences.h"

#include <errno.h>
#include <plist/plist.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/plist/PlistFiles.h"
#include "platform/plist/PlistMerge.h"
#include "platform/plist/PlistValues.h"

namespace platform {

namespace {

using plistfiles::ReadStatus;
using plistfiles::Tree;
using plistfiles::ValidDomainName;

class PlistPreferences : public PreferencesService {
 public:
  // Without a home folder every domain is refused rather than written to /Library.
  explicit PlistPreferences(const std::string& home) : folder_(home.empty() ? "" : home + "/Library/Preferences") {}

  std::optional<Value> CopyAppValue(const std::string& key, const std::string& domain) override {
    if (!ValidDomain(domain)) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    State& state = Loaded(domain);
    if (auto p = state.pending.find(key); p != state.pending.end()) return p->second;
    if (auto c = state.cache.find(key); c != state.cache.end()) return c->second;
    return std::nullopt;
  }

  void SetAppValue(const std::string& key, const std::optional<Value>& value, const std::string& domain) override {
    if (!ValidDomain(domain)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    State& state = Loaded(domain);
    if (value && !value->IsNone())
      state.pending[key] = *value;
    else
      state.pending[key] = std::nullopt;
  }

  bool AppSynchronize(const std::string& domain) override {
    if (!ValidDomain(domain)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    State& state = domains_[domain];
    Tree root;
    plistfiles::FileInfo info;
    ReadStatus status = plistfiles::ReadDictionaryFile(PathOf(domain), &root, &info);
    if (status == ReadStatus::Unreadable) {
      std::fprintf(stderr, "Preferences: cannot read %s: %s\n", PathOf(domain).c_str(), std::strerror(errno));
      return false;
    }
    if (state.pending.empty()) {
      state.cache = status == ReadStatus::Ok ? plistfiles::ToDictionary(root.get()) : Dictionary();
      state.loaded = true;
      return true;
    }
    // Over the file as it is now: every other key stays as the file has it.
    bool readable = status == ReadStatus::Ok;
    Dictionary merged = readable ? plistfiles::ToDictionary(root.get()) : Dictionary();
    for (const auto& [key, value] : state.pending) {
      if (value)
        merged.insert_or_assign(key, *value);
      else
        merged.erase(key);
    }
    root = Tree(plistfiles::FromDictionaryOver(merged, readable ? root.get() : nullptr));
    if (!readable) info.format = plistfiles::Format::Xml;
    std::string error;
    if (!plistfiles::WriteAtomically(PathOf(domain), root.get(), info.format, &error)) {
      std::fprintf(stderr, "Preferences: %s\n", error.c_str());
      return false;
    }
    state.pending.clear();
    state.cache = std::move(merged);
    state.loaded = true;
    return true;
  }

  std::optional<Dictionary> CopyPersistentDomain(const std::string& domain) override {
    if (!ValidDomain(domain)) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    Tree root;
    ReadStatus status = plistfiles::ReadDictionaryFile(PathOf(domain), &root);
    if (status == ReadStatus::Unreadable) return std::nullopt;
    // The fresh read refreshes the cache; pending sets still overlay it.
    State& state = domains_[domain];
    state.cache = status == ReadStatus::Ok ? plistfiles::ToDictionary(root.get()) : Dictionary();
    state.loaded = true;
    if (status == ReadStatus::Missing) return std::nullopt;
    return state.cache;
  }

  bool SetPersistentDomain(const std::string& domain, const std::optional<Dictionary>& value) override {
    if (!ValidDomain(domain)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    std::string path = PathOf(domain);
    if (!value) {
      if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        std::fprintf(stderr, "Preferences: cannot remove %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
      }
      domains_[domain] = State{true, {}, {}};
      return true;
    }
    // What the file holds that the new domain holds too stays as the file had it.
    Tree current;
    plistfiles::FileInfo info;
    bool readable = plistfiles::ReadDictionaryFile(path, &current, &info) == ReadStatus::Ok;
    Tree root(plistfiles::FromDictionaryOver(*value, readable ? current.get() : nullptr));
    std::string error;
    if (!plistfiles::WriteAtomically(path, root.get(), readable ? info.format : plistfiles::Format::Xml, &error)) {
      std::fprintf(stderr, "Preferences: %s\n", error.c_str());
      return false;
    }
    // The whole domain was replaced on purpose: older pending sets are void.
    domains_[domain] = State{true, plistfiles::ToDictionary(root.get()), {}};
    return true;
  }

 private:
  struct State {
    bool loaded = false;
    Dictionary cache;
    std::map<std::string, std::optional<Value>> pending;  // none: remove the key
  };

  bool ValidDomain(const std::string& domain) const { return !folder_.empty() && ValidDomainName(domain); }

  std::string PathOf(const std::string& domain) const { return folder_ + "/" + domain + ".plist"; }

  State& Loaded(const std::string& domain) {
    State& state = domains_[domain];
    if (!state.loaded) {
      Tree root;
      if (plistfiles::ReadDictionaryFile(PathOf(domain), &root) == ReadStatus::Ok)
        state.cache = plistfiles::ToDictionary(root.get());
      state.loaded = true;
    }
    return state;
  }

  std::string folder_;
  std::mutex mutex_;
  std::map<std::string, State> domains_;
};

}  // namespace

std::string CurrentHomeDir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "";
}

std::shared_ptr<PreferencesService> MakePlistPreferences(const std::string& homeDir) {
  return std::make_shared<PlistPreferences>(homeDir.empty() ? CurrentHomeDir() : homeDir);
}

}  // namespace platform
