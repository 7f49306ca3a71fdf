/*
 * Implements PreferencesService with one DomainStore per domain name. Each store is created on
 * first use under the home's Preferences folder and kept for the life of the object. Every public
 * call checks the domain name and then takes mutex_ for all work on domains_. Sets change the
 * store without writing, while AppSynchronize and SetPersistentDomain write at once through Store.
 * Store reports each outcome to tries_ and has it schedule another try while any domain is held
 * and not refused. That try runs RetryHeld, which tells the stored-later handler, outside the
 * lock, which domains it stored.
 */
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
      : folder_(home.empty() ? "" : home + "/Library/Preferences"),
        tries_("Preferences", plistfiles::StoreTries::Voice::Agent, [this] { RetryHeld(); }) {}

  // What is still held gets a last try; what that leaves is said.
  ~PlistPreferences() override {
    std::lock_guard<std::mutex> lock(mutex_);
    tries_.Cancel();
    for (auto& [name, store] : domains_) {
      if (!store->Held()) continue;
      plistfiles::StoreOutcome outcome = Store(*store, true);
      if (!outcome.Ok()) tries_.SayLeft(store->Path(), outcome.error);
    }
    // Cancelled again because each Store above schedules another try while anything retryable is
    // held.
    tries_.Cancel();
  }

  std::optional<Value> CopyAppValue(const std::string& key, const std::string& domain) override {
    if (!ValidDomain(domain)) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    auto view = Get(domain).Read(false);
    if (!view) return std::nullopt;
    auto it = view->find(key);
    if (it == view->end()) return std::nullopt;
    return it->second;
  }

  void SetAppValue(const std::string& key, const std::optional<Value>& value, const std::string& domain) override {
    if (!ValidDomain(domain)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // A None value, like an empty one, removes the key.
    Get(domain).Set(key, value && !value->IsNone() ? value : std::nullopt);
  }

  bool AppSynchronize(const std::string& domain) override {
    if (!ValidDomain(domain)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    DomainStore& store = Get(domain);
    if (!store.Held()) {
      // With nothing held, no file is written. The domain's stored copy is fetched with
      // Stored(true), and the call succeeds whatever it found.
      store.Stored(true);
      return true;
    }
    return Store(store, false).Ok();
  }

  std::optional<Dictionary> CopyPersistentDomain(const std::string& domain) override {
    if (!ValidDomain(domain)) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    DomainStore& store = Get(domain);
    const Dictionary* stored = store.Stored(true);
    // A file that is Unreadable (no regular file, or over kMaxFileSize) gives no dictionary, even
    // when stored points to one.
    if (!stored || store.Status() == ReadStatus::Unreadable) return std::nullopt;
    return *stored;
  }

  bool SetPersistentDomain(const std::string& domain, const std::optional<Dictionary>& value) override {
    if (!ValidDomain(domain)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    DomainStore& store = Get(domain);
    if (!value) {
      store.Replace(std::nullopt);
    } else {
      // Every key put or removed is stored now, whatever the file held: the
      // whole domain is newer than any change made before it.
      if (auto view = store.Read(true))
        for (const auto& [key, old] : *view)
          if (!value->count(key)) store.Set(key, std::nullopt);
      for (const auto& [key, v] : *value) store.Set(key, v);
    }
    // The write happens now rather than at the next synchronise, and its success is returned.
    return Store(store, false).Ok();
  }

  bool HasUnstored(const std::string& domain) override {
    if (!ValidDomain(domain)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // find rather than Get, so asking about a never-used domain creates no store for it.
    auto it = domains_.find(domain);
    return it != domains_.end() && it->second->Held();
  }

  void SetStoredLaterHandler(StoredLater handler) override {
    std::lock_guard<std::mutex> lock(mutex_);
    storedLater_ = std::move(handler);
  }

 private:
  bool ValidDomain(const std::string& domain) const {
    return !folder_.empty() && plistfiles::ValidDomainName(domain);
  }

  DomainStore& Get(const std::string& name) {
    // operator[] inserts an empty slot for a new name, which is filled at once. The store then
    // lives as long as this object.
    auto& slot = domains_[name];
    if (!slot) slot = std::make_unique<DomainStore>(folder_, name, "Preferences");
    return *slot;
  }

  plistfiles::StoreOutcome Store(DomainStore& store, bool retrying) {
    plistfiles::StoreOutcome outcome = store.Store();
    tries_.Report(store.Path(), outcome, retrying);
    bool retryable = false;
    // Domains marked Refused stay held but never keep the retries going. One retryable domain
    // anywhere is enough to schedule the next try.
    for (const auto& [name, d] : domains_) retryable |= d->Held() && !d->Refused();
    tries_.Schedule(retryable);
    return outcome;
  }

  void RetryHeld() {
    // Names are collected and the handler is copied under the lock, then called after it is
    // released. A handler that calls back into this object would otherwise block on mutex_, which
    // is not recursive.
    std::vector<std::string> stored;
    StoredLater handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& [name, store] : domains_) {
        // Refused domains are skipped here, though the destructor still tries them.
        if (!store->Held() || store->Refused()) continue;
        // What gave way changed the file under the agent too.
        if (Store(*store, true).result != plistfiles::StoreResult::Failed) stored.push_back(name);
      }
      handler = storedLater_;
    }
    if (handler)
      for (const std::string& name : stored) handler(name);
  }

  std::string folder_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<DomainStore>> domains_;
  plistfiles::StoreTries tries_;
  StoredLater storedLater_;
};

}  // namespace

std::string CurrentHomeDir() {
  const char* home = std::getenv("HOME");
  // An unset or empty HOME falls back to the password entry of the real user id. With neither, the
  // empty result makes the backend refuse every domain.
  if (home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "";
}

std::shared_ptr<PreferencesService> MakePlistPreferences(const std::string& homeDir) {
  // Each call makes a new, separate instance, and an empty homeDir is resolved once, here.
  return std::make_shared<PlistPreferences>(homeDir.empty() ? CurrentHomeDir() : homeDir);
}

}  // namespace platform
