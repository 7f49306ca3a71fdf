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
        retry_([this] { StoreAndTell(true, false); }) {}

  // The observer is not told here: whoever set it may be gone already.
  ~PlistUserDefaults() override {
    std::lock_guard<std::mutex> lock(mutex_);
    StoreAllLocked();
    write_.Cancel();
    retry_.Cancel();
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

    void Add(bool tried, bool good, const std::string& why) {
      attempted |= tried;
      if (good || !ok) return;
      ok = false;
      error = why;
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
    if (!slot) slot = std::make_unique<DomainStore>(folder_, name);
    return *slot;
  }

  // A store the user's change asked for says on stderr why it failed; the
  // later tries say only what is new, and once that all is stored again.
  void Say(const std::string& error, bool retrying) {
    if (retrying && error == said_) return;
    if (error.empty())
      std::fprintf(stderr, "Defaults: everything is stored again\n");
    else
      std::fprintf(stderr, "Defaults: %s\n", error.c_str());
    said_ = error;
  }

  // mirror: the login items were just stored, so their entries follow them
  // exactly; else missing entries are written and present ones left as the
  // user has them.
  Outcome Autostart(const std::optional<Dictionary>& loginwindow, bool mirror, bool retrying) {
    std::string error;
    bool ok = mirror ? xdgautostart::MirrorLoginItems(loginwindow, autostart_, &error)
                     : xdgautostart::EnsureLoginItems(loginwindow, autostart_, &error);
    Outcome outcome;
    outcome.Add(!ok || !autostartError_.empty(), ok, error);
    autostartChecked_ = true;
    autostartError_ = ok ? "" : error;
    if (!ok) {
      Say(error, retrying);
      retry_.StartUnlessPending(backoff_.Next());
    }
    return outcome;
  }

  Outcome StoreAllLocked(bool retrying = false) {
    write_.Cancel();
    retry_.Cancel();
    Outcome outcome;
    bool autostartDone = false;
    for (auto& [name, store] : domains_) {
      if (!store->Held() || store->Refused()) continue;
      plistfiles::StoreOutcome stored = store->Store();
      outcome.Add(stored.attempted, stored.ok, stored.error);
      if (!stored.ok) Say(stored.error, retrying);
      // The login window reads its domain when it changes; our stand-in runs here.
      if (stored.attempted && stored.ok && name == xdgautostart::kLoginWindowDomain) {
        Outcome mirrored = Autostart(store->Read(false), true, retrying);
        outcome.Add(mirrored.attempted, mirrored.ok, mirrored.error);
        autostartDone = true;
      }
    }
    if (!autostartError_.empty() && !autostartDone) {
      Outcome again = Autostart(Get(xdgautostart::kLoginWindowDomain).Read(false), false, retrying);
      outcome.Add(again.attempted, again.ok, again.error);
    }
    bool retry = !autostartError_.empty(), held = retry;
    for (auto& [name, store] : domains_) {
      retry |= store->Held() && !store->Refused();
      held |= store->Held();
    }
    if (retry)
      retry_.StartUnlessPending(backoff_.Next());
    else
      backoff_.Reset();
    if (!held && !said_.empty()) Say("", true);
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
  plistfiles::DelayedCall retry_;  // the next try of what failed
  plistfiles::Backoff backoff_;
  bool autostartChecked_ = false;
  std::string autostartError_;  // the last failure to write an autostart entry
  std::string said_;            // the failure last said on stderr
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
