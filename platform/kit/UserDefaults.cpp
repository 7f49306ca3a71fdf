/*
 * NSUserDefaults hands domain reads, writes and synchronizing to the installed
 * UserDefaultsService. It looks keys up only in the suites added to that object, in the order they
 * were added.
 */
#include "platform/kit/UserDefaults.h"

#include "platform/core/Service.h"
#include "platform/preferences/UserDefaults.h"

namespace platform {
namespace {
UserDefaultsService& Defaults() { return Service<UserDefaultsService>::Get(); }
}  // namespace

std::shared_ptr<NSUserDefaults> NSUserDefaults::standardUserDefaults() {
  // One object, made on the first call and returned to every caller, so a suite added through it
  // is searched by all of them.
  static auto standard = std::make_shared<NSUserDefaults>();
  return standard;
}

std::optional<Dictionary> NSUserDefaults::persistentDomainForName(const std::string& name) {
  return Defaults().PersistentDomain(name);
}

void NSUserDefaults::removePersistentDomainForName(const std::string& name) {
  // Removing a domain is setting it to none.
  Defaults().SetPersistentDomain(name, std::nullopt);
}

void NSUserDefaults::setPersistentDomain(const Dictionary& domain, const std::string& name) {
  Defaults().SetPersistentDomain(name, domain);
}

void NSUserDefaults::addSuiteNamed(const std::string& name) { suites_.push_back(name); }

bool NSUserDefaults::synchronize() { return Defaults().Synchronize(); }

std::optional<Value> NSUserDefaults::objectForKey(const std::string& key) {
  for (const auto& suite : suites_) {
    auto domain = Defaults().PersistentDomain(suite);
    if (!domain) continue;
    auto it = domain->find(key);
    // A suite without a domain, or whose value for the key is none, passes the lookup on to the
    // next suite.
    if (it != domain->end() && !it->second.IsNone()) return it->second;
  }
  return std::nullopt;
}

std::string StringByExpandingTildeInPath(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  // For example "~/a" becomes the home folder followed by "/a", "~" alone becomes the home folder,
  // and "~x/a" is returned unchanged.
  if (path.size() > 1 && path[1] != '/') return path;  // ~user is not ours to expand
  return Defaults().HomeDirectory() + path.substr(1);
}

std::optional<Dictionary> DictionaryWithContentsOfFile(const std::string& path) {
  return Defaults().DictionaryWithContentsOfFile(path);
}

}  // namespace platform
