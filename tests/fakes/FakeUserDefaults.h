// A fake of the user-defaults service: the process's state and the "disk" are
// two maps, so a test can play the other writer (the agent) on stored and see
// when the pane's changes reach it.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/preferences/UserDefaults.h"

namespace fakes {

class FakeUserDefaults : public platform::UserDefaultsService {
 public:
  // journal (optional) gets "defaults set <domain>", "defaults remove <domain>"
  // and "defaults synchronize", for tests of the order across services.
  explicit FakeUserDefaults(std::vector<std::string>* journal = nullptr) : journal_(journal) {}

  std::optional<platform::Dictionary> PersistentDomain(const std::string& name) override;
  void SetPersistentDomain(const std::string& name, const std::optional<platform::Dictionary>& domain) override;
  // Writes what is unwritten, then forgets the rest, as the real one does.
  bool Synchronize() override;
  // From files; else, for <homeDir>/Library/Preferences/<domain>.plist, the
  // stored domain, since the real files are the same.
  std::optional<platform::Dictionary> DictionaryWithContentsOfFile(const std::string& path) override;
  std::string HomeDirectory() override { return homeDir; }
  // Writes what is unwritten and tells the observer, as the real one does.
  bool Flush() override;
  bool HasUnstored() override { return !unwritten.empty(); }
  void SetStoreObserver(StoreObserver observer) override { observer_ = std::move(observer); }

  // Test control: the backend's own delayed write (or its next try) happening
  // now; the observer hears how it went.
  void WriteUnwritten();

  std::map<std::string, platform::Dictionary> stored;               // the domains on disk
  std::map<std::string, std::optional<platform::Dictionary>> held;  // what this process holds
  std::set<std::string> unwritten;                                  // held but not on disk yet
  std::map<std::string, platform::Dictionary> files;                // other property-list files
  std::string homeDir = "/home/tester";
  bool writesSucceed = true;
  int synchronizeCalls = 0;
  int writes = 0;  // domains written (or removed) on disk

 private:
  // Stores what is unwritten; false when a store fails (it stays unwritten).
  bool Store();
  std::vector<std::string>* journal_;
  StoreObserver observer_;
};

}  // namespace fakes
