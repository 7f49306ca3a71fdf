// Preferences in memory: what "disk" holds, what is pending, the order of sets.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/preferences/Preferences.h"
#include "tests/fakes/Journal.h"

namespace fakes {

class FakePreferences : public platform::PreferencesService {
 public:
  explicit FakePreferences(Journal* journal) : journal_(journal) {}
  std::optional<platform::Value> CopyAppValue(const std::string& key, const std::string& domain) override;
  void SetAppValue(const std::string& key, const std::optional<platform::Value>& value,
                   const std::string& domain) override;
  bool AppSynchronize(const std::string& domain) override;
  std::optional<platform::Dictionary> CopyPersistentDomain(const std::string& domain) override;
  bool SetPersistentDomain(const std::string& domain, const std::optional<platform::Dictionary>& value) override;
  // Pending after a failed synchronise, as the real one holds it.
  bool HasUnstored(const std::string& domain) override { return held.count(domain) > 0; }
  void SetStoredLaterHandler(StoredLater handler) override { storedLater = std::move(handler); }

  // Test control: the backend's own later try; true when it stored.
  bool RetryHeld(const std::string& domain);

  std::map<std::string, platform::Dictionary> stored;  // what "disk" holds
  std::map<std::string, std::map<std::string, std::optional<platform::Value>>> pending;
  std::vector<std::string> setOrder;  // keys in the order SetAppValue got them
  bool synchronizeSucceeds = true;
  std::set<std::string> held;  // domains whose synchronise failed
  StoredLater storedLater;

 private:
  Journal* journal_;
};

}  // namespace fakes
