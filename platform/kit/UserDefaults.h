// NSUserDefaults over the installed UserDefaultsService.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace platform {

class NSUserDefaults {
 public:
  // A new defaults object for the current user; searches only its suites.
  NSUserDefaults() = default;
  static std::shared_ptr<NSUserDefaults> standardUserDefaults();

  std::optional<Dictionary> persistentDomainForName(const std::string& name);
  void removePersistentDomainForName(const std::string& name);
  void setPersistentDomain(const Dictionary& domain, const std::string& name);
  void addSuiteNamed(const std::string& name);
  bool synchronize();
  // The value of the key in the first suite that has it, or none.
  std::optional<Value> objectForKey(const std::string& key);

 private:
  std::vector<std::string> suites_;
};

// "~" or "~/..." with the current user's home folder in front.
std::string StringByExpandingTildeInPath(const std::string& path);
// NSDictionary dictionaryWithContentsOfFile:, read directly from the file.
std::optional<Dictionary> DictionaryWithContentsOfFile(const std::string& path);

}  // namespace platform
