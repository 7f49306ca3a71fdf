#include "platform/plist/PlistUserDefaults.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/plist/DelayedCall.h"
#include "platform/plist/DomainStore.h"
#include "platform/plist/PlistPreferences.h"
#include "platform/plist/PlistValues.h"
#include "platform/plist/XdgAutostart.h"

namespace platform {

namespace {

using plistfiles::DomainStore;
using plistfiles::ReadStatus;
using plistfiles::Tree;

class PlistUserDefaults : public UserDefaultsService {
 public:
  PlistUserDefaults(const std::string& home, std::string autostart)
      : home_(home),
        folder_(home.empty() ? "" : home + "/Library/Preferences"),
        autostart_(std::move(autostart)),
        write_([this] { StoreAndTell(false, false); }),
        tries_("Defaults", plistfiles::StoreTries::Voice::Window, [this] { StoreAndTell(true, false); }) {}

  // The observer is not told here: whoever set it may be gone already.
  ~PlistUserDefaults() override {
    std::lock_guard<std::mutex> lock(mutex_);
    StoreAllLocked();
    write_.Cancel();
    tries_.Cancel();
  }

  std::optional<Dictionary> PersistentDomain(const std::string& name) override {
    if (!ValidDomain(name)) return std::nullopt;
    Outcome outcome;
    StoreObserver observer;
    std::optional<Dictionary> view;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      view = Get(name).Read(true);
      // Looking at the login items is when their autostart entries are made
      // sure of: an entry that could not be written once is written later.
      if (name == xdgautostart::kLoginWindowDomain && (!autostartChecked_ || !autostartError_.empty())) {
        outcome = Autostart(view, false, false);
        tries_.Schedule(Retryable());
        if (outcome.attempted) failed_ = !outcome.ok;
      }
      observer = observer_;
    }
    Tell(outcome, observer);
    return view;
  }

  void SetPersistentDomain(const std::string& name, const std::optional<Dictionary>& domain) override {
    if (!ValidDomain(name)) {
      std::fprintf(stderr, "Defaults: refusing the domain name \"%s\"\n", name.c_str());
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Get(name).Replace(domain);
    write_.StartUnlessPending(kWriteDelayMs);  // later changes join this write
  }

  bool Synchronize() override { return StoreAndTell(false, true); }

  std::optional<Dictionary> DictionaryWithContentsOfFile(const std::string& path) override {
    Tree root;
    if (plistfiles::ReadDictionaryFile(path, &root) != ReadStatus::Ok) return std::nullopt;
    return plistfiles::ToDictionary(root.get());
  }

  std::string HomeDirectory() override { return home_; }

  bool Flush() override { return StoreAndTell(false, false); }

  bool HasUnstored() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!autostartError_.empty()) return true;
    for (const auto& [name, store] : domains_)
      if (store->Held()) return true;
    return false;
  }

  void SetStoreObserver(StoreObserver observer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
  }

 private:
  struct Outcome {
    bool attempted = false;
    bool ok = true;
    std::string error;  // the first failure

    void Add(const plistfiles::StoreOutcome& stored) {
      attempted |= stored.result != plistfiles::StoreResult::Nothing;
      if (stored.Ok() || !ok) return;
      ok = false;
      error = stored.error;
    }
    void Add(const Outcome& other) {
      attempted |= other.attempted;
      if (other.ok || !ok) return;
      ok = false;
      error = other.error;
    }
  };

  // Outside the lock: the observer may call back into the defaults.
  static void Tell(const Outcome& outcome, const StoreObserver& observer) {
    if (outcome.attempted && observer) observer(outcome.ok, outcome.error);
  }

  // Stores what is held and tells the observer how it went. forget: what is
  // stored is read afresh next time, whatever the stamps say.
  bool StoreAndTell(bool retrying, bool forget) {
    Outcome outcome;
    StoreObserver observer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      outcome = StoreAllLocked(retrying);
      if (forget)
        for (auto& [name, store] : domains_)
          if (!store->Held()) store->Forget();
      observer = observer_;
    }
    Tell(outcome, observer);
    return outcome.ok;
  }

  bool ValidDomain(const std::string& name) const { return !folder_.empty() && plistfiles::ValidDomainName(name); }

  DomainStore& Get(const std::string& name) {
    auto& slot = domains_[name];
    if (!slot) slot = std::make_unique<DomainStore>(folder_, name, "Defaults");
    return *slot;
  }

  bool Retryable() const {
    bool retryable = !autostartError_.empty();
    for (const auto& [name, store] : domains_) retryable |= store->Held() && !store->Refused();
    return retryable;
  }

  // mirror: the login items were just stored, so their entries follow them
  // exactly; else missing entries are written and present ones left as the
  // user has them.
  Outcome Autostart(const std::optional<Dictionary>& loginwindow, bool mirror, bool retrying) {
    std::string error;
    bool ok = mirror ? xdgautostart::MirrorLoginItems(loginwindow, autostart_, &error)
                     : xdgautostart::EnsureLoginItems(loginwindow, autostart_, &error);
    const plistfiles::StoreOutcome stored{
        ok ? (autostartError_.empty() ? plistfiles::StoreResult::Nothing : plistfiles::StoreResult::Stored)
           : plistfiles::StoreResult::Failed,
        ok ? "" : error};
    tries_.Report(autostart_, stored, retrying);
    autostartChecked_ = true;
    autostartError_ = ok ? "" : error;
    Outcome outcome;
    outcome.Add(stored);
    return outcome;
  }

  Outcome StoreAllLocked(bool retrying = false) {
    write_.Cancel();
    tries_.Cancel();
    Outcome outcome;
    bool autostartDone = false;
    for (auto& [name, store] : domains_) {
      if (!store->Held() || store->Refused()) continue;
      plistfiles::StoreOutcome stored = store->Store();
      tries_.Report(store->Path(), stored, retrying);
      outcome.Add(stored);
      // The login window reads its domain when it changes; our stand-in runs here.
      if (stored.Ok() && stored.result != plistfiles::StoreResult::Nothing &&
          name == xdgautostart::kLoginWindowDomain) {
        outcome.Add(Autostart(store->Read(false), true, retrying));
        autostartDone = true;
      }
    }
    if (!autostartError_.empty() && !autostartDone) {
      outcome.Add(Autostart(Get(xdgautostart::kLoginWindowDomain).Read(false), false, retrying));
    }
    tries_.Schedule(Retryable());
    bool held = !autostartError_.empty();
    for (auto& [name, store] : domains_) held |= store->Held();
    // A failure told stays on show until a try is told to have worked, also
    // one that found its changes outdone by a newer store and wrote nothing.
    if (!held && failed_) outcome.attempted = true;
    if (outcome.attempted) failed_ = !outcome.ok;
    return outcome;
  }

  std::string home_;
  std::string folder_;
  std::string autostart_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<DomainStore>> domains_;
  plistfiles::DelayedCall write_;  // the delayed write of what was set
 plistfiles::StoreTries tries_;   // the next try of what failed, and what is said
  bool autostartChecked_ = false;
  std::string autostartError_;  // the last failure to write an autostart entry
  bool failed_ = false;         // the last outcome told was a failure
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

}  // namespace platform
