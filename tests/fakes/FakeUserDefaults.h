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

  // Test control: the backend's own delayed write happening now.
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
  std::vector<std::string>* journal_;
};

}  // namespace fakes
