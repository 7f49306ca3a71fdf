#include "platform/plist/PlistPreferences.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/plist/DelayedCall.h"
#include "platform/plist/DomainStore.h"

namespace platform {

namespace {

using plistfiles::DomainStore;
using plistfiles::ReadStatus;

class PlistPreferences : public PreferencesService {
 public:
  // Without a home folder every domain is refused rather than written to /Library.
  explicit PlistPreferences(const std::string& home)
      : folder_(home.empty() ? "" : home + "/Library/Preferences"), retry_([this] { RetryHeld(); }) {}

  // What is still held gets a last try.
  ~PlistPreferences() override {
    std::lock_guard<std::mutex> lock(mutex_);
    retry_.Cancel();
    for (auto& [name, domain] : domains_)
      if (domain->store.Held()) Store(name, *domain);
  }

  std::optional<Value> CopyAppValue(const std::string& key, const std::string& domain) override {
    if (!ValidDomain(domain)) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    auto view = Get(domain).store.Read(false);
    if (!view) return std::nullopt;
    auto it = view->find(key);
    if (it == view->end()) return std::nullopt;
    return it->second;
  }

  void SetAppValue(const std::string& key, const std::optional<Value>& value, const std::string& domain) override {
    if (!ValidDomain(domain)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    Get(domain).store.Set(key, value && !value->IsNone() ? value : std::nullopt);
  }

  bool AppSynchronize(const std::string& domain) override {
    if (!ValidDomain(domain)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    Domain& d = Get(domain);
    if (!d.store.Held()) {
      d.store.Stored(true);
      return true;
    }
    return Store(domain, d);
  }

  std::optional<Dictionary> CopyPersistentDomain(const std::string& domain) override {
    if (!ValidDomain(domain)) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    DomainStore& store = Get(domain).store;
    const Dictionary* stored = store.Stored(true);
    if (!stored || store.Status() == ReadStatus::Unreadable) return std::nullopt;
    return *stored;
  }

  bool SetPersistentDomain(const std::string& domain, const std::optional<Dictionary>& value) override {
    if (!ValidDomain(domain)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    std::string error;
    if (!Get(domain).store.StoreWhole(value, &error)) {
      std::fprintf(stderr, "Preferences: %s\n", error.c_str());
      return false;
    }
    return true;
  }

  bool HasUnstored(const std::string& domain) override {
    if (!ValidDomain(domain)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = domains_.find(domain);
    return it != domains_.end() && it->second->store.Held();
  }

  void SetStoredLaterHandler(StoredLater handler) override {
    std::lock_guard<std::mutex> lock(mutex_);
    storedLater_ = std::move(handler);
  }

 private:
  struct Domain {
    explicit Domain(const std::string& folder, const std::string& name) : store(folder, name) {}
    DomainStore store;
    bool failing = false;  // said so on stderr; the next success is said too
  };

  bool ValidDomain(const std::string& domain) const {
    return !folder_.empty() && plistfiles::ValidDomainName(domain);
  }

  Domain& Get(const std::string& name) {
    auto& slot = domains_[name];
    if (!slot) slot = std::make_unique<Domain>(folder_, name);
    return *slot;
  }

  // One line when a domain starts failing and one when it is stored again,
  // however many tries lie between.
  bool Store(const std::string& name, Domain& d) {
    plistfiles::StoreOutcome outcome = d.store.Store();
    if (outcome.ok) {
      if (d.failing) std::fprintf(stderr, "Preferences: stored %s again\n", d.store.Path().c_str());
      d.failing = false;
      if (!AnyFailing()) {
        retry_.Cancel();
        backoff_.Reset();
      }
      return true;
    }
    if (!d.failing)
      std::fprintf(stderr, "Preferences: %s%s\n", outcome.error.c_str(),
                   d.store.Refused() ? "" : "; trying again from time to time");
    d.failing = true;
    if (!d.store.Refused()) retry_.StartUnlessPending(backoff_.Next());
    return false;
  }

  bool AnyFailing() const {
    for (const auto& [name, d] : domains_)
      if (d->failing) return true;
    return false;
  }

  void RetryHeld() {
    std::vector<std::string> stored;
    StoredLater handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& [name, d] : domains_)
        if (d->store.Held() && !d->store.Refused() && Store(name, *d)) stored.push_back(name);
      handler = storedLater_;
    }
    if (handler)
      for (const std::string& name : stored) handler(name);
  }

  std::string folder_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Domain>> domains_;
  plistfiles::DelayedCall retry_;
  plistfiles::Backoff backoff_;
  StoredLater storedLater_;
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
