#include "platform/plist/PlistUserDefaults.h"

#include <errno.h>
#include <glib.h>
#include <plist/plist.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <mutex>

#include "platform/plist/AtomicFile.h"
#include "platform/plist/FileStamp.h"
#include "platform/plist/PlistFiles.h"
#include "platform/plist/PlistMerge.h"
#include "platform/plist/PlistPreferences.h"
#include "platform/plist/PlistValues.h"
#include "platform/plist/XdgAutostart.h"

namespace platform {

namespace {

using plistfiles::MoveAside;
using plistfiles::ReadStatus;
using plistfiles::Tree;

class PlistUserDefaults : public UserDefaultsService {
 public:
  PlistUserDefaults(const std::string& home, std::string autostart)
      : home_(home), folder_(home.empty() ? "" : home + "/Library/Preferences"), autostart_(std::move(autostart)) {}

  // The observer is not told here: whoever set it may be gone already.
  ~PlistUserDefaults() override {
    std::lock_guard<std::mutex> lock(mutex_);
    WritePendingLocked();
  }

  std::optional<Dictionary> PersistentDomain(const std::string& name) override {
    if (!ValidDomain(name)) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = domains_.find(name); it != domains_.end()) {
      if (it->second.base.SameVersion(plistfiles::StampOf(PathOf(name)))) return it->second.value;
      // Another writer stored since: its whole domain wins over ours, even
      // over a set of ours not written yet.
      domains_.erase(it);
    }
    Tree root;
    plistfiles::FileInfo info;
    std::optional<Dictionary> value;
    switch (plistfiles::ReadDictionaryFile(PathOf(name), &root, &info)) {
      case ReadStatus::Ok: value = plistfiles::ToDictionary(root.get()); break;
      case ReadStatus::Missing: break;
      case ReadStatus::Unparseable:
      case ReadStatus::Unreadable: value = Dictionary(); break;
    }
    domains_[name] = Domain{value, false, false, info.stamp};
    return value;
  }

  void SetPersistentDomain(const std::string& name, const std::optional<Dictionary>& domain) override {
    if (!ValidDomain(name)) {
      std::fprintf(stderr, "Defaults: refusing the domain name \"%s\"\n", name.c_str());
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Domain& entry = domains_[name];
    // The set is made over the file as it is now: only a version stored after
    // this moment wins over it. The stamp of what we read stays when it is
    // still that version, as it carries the hash of the bytes.
    plistfiles::FileStamp now = plistfiles::StampOf(PathOf(name));
    if (!entry.base.SameVersion(now)) entry.base = now;
    entry.value = domain;
    entry.dirty = true;
    entry.refused = false;
    if (timer_) return;  // joins the write already due
    timer_ = g_timeout_source_new(kWriteDelayMs);
    g_source_set_callback(timer_, &PlistUserDefaults::TimerFired, this, nullptr);
    g_source_attach(timer_, nullptr);
  }

  bool Synchronize() override {
    Outcome outcome;
    StoreObserver observer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      outcome = WritePendingLocked();
      // What failed to write stays held (and is tried again); the rest is read afresh.
      std::erase_if(domains_, [](const auto& entry) { return !entry.second.dirty; });
      observer = observer_;
    }
    Tell(outcome, observer);
    return outcome.ok;
  }

  std::optional<Dictionary> DictionaryWithContentsOfFile(const std::string& path) override {
    Tree root;
    if (plistfiles::ReadDictionaryFile(path, &root) != ReadStatus::Ok) return std::nullopt;
    return plistfiles::ToDictionary(root.get());
  }

  std::string HomeDirectory() override { return home_; }

  bool Flush() {
    Outcome outcome;
    StoreObserver observer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      outcome = WritePendingLocked();
      observer = observer_;
    }
    Tell(outcome, observer);
    return outcome.ok;
  }

  void SetObserver(StoreObserver observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
  }

  bool HasUnstored() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [name, domain] : domains_)
      if (domain.dirty) return true;
    return false;
  }

 private:
  struct Domain {
    std::optional<Dictionary> value;  // none: no such domain
    bool dirty = false;
    // Its write would not read back: held, and not tried again until set again,
    // since the same bytes would be refused again.
    bool refused = false;
    // The version of the file this value is based on: the one read or
    // written, or for a value not written yet the one on disk when it was set.
    plistfiles::FileStamp base;
  };

  struct Outcome {
    bool attempted = false;
    bool ok = true;
    std::string error;  // the first failure
  };

  // Outside the lock: the observer may call back into the defaults.
  static void Tell(const Outcome& outcome, const StoreObserver& observer) {
    if (outcome.attempted && observer) observer(outcome.ok, outcome.error);
  }

  static gboolean TimerFired(gpointer data) {
    auto* self = static_cast<PlistUserDefaults*>(data);
    Outcome outcome;
    StoreObserver observer;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      outcome = self->WritePendingLocked();
      observer = self->observer_;
    }
    Tell(outcome, observer);
    return G_SOURCE_REMOVE;
  }

  bool ValidDomain(const std::string& name) const { return !folder_.empty() && plistfiles::ValidDomainName(name); }

  std::string PathOf(const std::string& name) const { return folder_ + "/" + name + ".plist"; }

  Outcome WritePendingLocked() {
    if (timer_) {
      g_source_destroy(timer_);
      g_source_unref(timer_);
      timer_ = nullptr;
    }
    Outcome outcome;
    for (auto it = domains_.begin(); it != domains_.end();) {
      auto& [name, domain] = *it;
      if (!domain.dirty || domain.refused) {
        ++it;
        continue;
      }
      std::string path = PathOf(name);
      Tree current;
      plistfiles::FileInfo info;
      ReadStatus status = plistfiles::ReadDictionaryFile(path, &current, &info);
      if (!info.stamp.SameVersion(domain.base)) {
        // Another writer (the agent after its hot key) stored after our set:
        // its newer whole domain wins, and is read afresh on next use.
        it = domains_.erase(it);
        continue;
      }
      outcome.attempted = true;
      std::string error;
      if (!WriteDomain(path, domain.value, status, current, info, &domain.base, &domain.refused, &error)) {
        std::fprintf(stderr, "Defaults: %s\n", error.c_str());
        if (outcome.ok) outcome.error = error;
        outcome.ok = false;
        ++it;
        continue;
      }
      domain.dirty = false;
      // The login window reads its domain when it changes; our stand-in runs here.
      if (name == xdgautostart::kLoginWindowDomain) xdgautostart::MirrorLoginItems(domain.value, autostart_);
      ++it;
    }
    return outcome;
  }

  // *base follows what is on disk, also when the write fails half way.
  static bool WriteDomain(const std::string& path, const std::optional<Dictionary>& value, ReadStatus status,
                          const Tree& current, const plistfiles::FileInfo& info, plistfiles::FileStamp* base,
                          bool* refused, std::string* error) {
    if (status == ReadStatus::Unparseable || status == ReadStatus::Unreadable) {
      if (!MoveAside(path, error)) return false;
      *base = plistfiles::FileStamp();
    }
    if (value) {
      // What the file holds that the domain still holds stays as the file had it.
      bool readable = status == ReadStatus::Ok;
      Tree root(plistfiles::FromDictionaryOver(*value, readable ? current.get() : nullptr));
      std::string bytes;
      if (!plistfiles::Serialize(path, root.get(), readable ? info.format : plistfiles::Format::Xml, &bytes, error)) {
        *refused = true;
        return false;
      }
      return plistfiles::WriteTextAtomically(path, bytes, error, base);
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      *error = "cannot remove " + path + " (" + std::strerror(errno) + ")";
      return false;
    }
    *base = plistfiles::FileStamp();
    return true;
  }

  std::string home_;
  std::string folder_;
  std::string autostart_;
  std::mutex mutex_;
  std::map<std::string, Domain> domains_;  // read or set, until Synchronize forgets the clean ones
  GSource* timer_ = nullptr;
  StoreObserver observer_;
};

}  // namespace

std::shared_ptr<UserDefaultsService> MakePlistUserDefaults(const std::string& homeDir) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<PlistUserDefaults>> live;
  std::string home = homeDir.empty() ? CurrentHomeDir() : homeDir;
  std::lock_guard<std::mutex> lock(mutex);
  if (auto existing = live[home].lock()) return existing;
  auto created = std::make_shared<PlistUserDefaults>(home, xdgautostart::AutostartFolder(homeDir));
  live[home] = created;
  return created;
}

bool FlushPlistUserDefaults(UserDefaultsService& defaults) {
  auto* plist = dynamic_cast<PlistUserDefaults*>(&defaults);
  return plist ? plist->Flush() : true;
}

void SetPlistUserDefaultsObserver(UserDefaultsService& defaults, StoreObserver observer) {
  if (auto* plist = dynamic_cast<PlistUserDefaults*>(&defaults)) plist->SetObserver(std::move(observer));
}

bool PlistUserDefaultsHasUnstored(UserDefaultsService& defaults) {
  auto* plist = dynamic_cast<PlistUserDefaults*>(&defaults);
  return plist && plist->HasUnstored();
}

}  // namespace platform
