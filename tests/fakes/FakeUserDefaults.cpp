/*
 * Separates what this process holds from what is on disk. The first read of a domain caches it in
 * held; sets go to held and are marked unwritten; Store copies unwritten domains into stored.
 * Synchronize, Flush and WriteUnwritten all go through Store, and only a successful Synchronize
 * also clears held, so the next read fetches from stored again.
 */
#include "tests/fakes/FakeUserDefaults.h"

namespace fakes {

using platform::Dictionary;

std::optional<Dictionary> FakeUserDefaults::PersistentDomain(const std::string& name) {
  // A cached absence is returned as well, so changes a test makes to stored stay unseen until held
  // is cleared.
  if (auto it = held.find(name); it != held.end()) return it->second;
  std::optional<Dictionary> value;
  if (auto it = stored.find(name); it != stored.end()) value = it->second;
  held[name] = value;
  return value;
}

void FakeUserDefaults::SetPersistentDomain(const std::string& name, const std::optional<Dictionary>& domain) {
  if (journal_) journal_->push_back((domain ? "defaults set " : "defaults remove ") + name);
  held[name] = domain;
  unwritten.insert(name);
}

bool FakeUserDefaults::Synchronize() {
  ++synchronizeCalls;
  if (journal_) journal_->push_back("defaults synchronize");
  if (!Store()) return false;
  held.clear();
  return true;
}

bool FakeUserDefaults::Flush() { return Store(); }

void FakeUserDefaults::WriteUnwritten() { Store(); }

bool FakeUserDefaults::Store() {
  // With nothing unwritten, it succeeds without telling the observer.
  if (unwritten.empty()) return true;
  if (!writesSucceed) {
    // The unwritten set is kept, so a later store tries again.
    if (observer_) observer_(false, "writes fail");
    return false;
  }
  for (const auto& name : unwritten) {
    const auto& value = held[name];
    if (value)
      stored[name] = *value;
    else
      stored.erase(name);
    ++writes;
  }
  unwritten.clear();
  if (observer_) observer_(true, "");
  return true;
}

std::optional<Dictionary> FakeUserDefaults::DictionaryWithContentsOfFile(const std::string& path) {
  if (auto it = files.find(path); it != files.end()) return it->second;
  const std::string folder = homeDir + "/Library/Preferences/";
  const std::string suffix = ".plist";
  // Example: /home/tester/Library/Preferences/a.b.plist gives domain a.b. The path must be
  // strictly longer than folder plus suffix, so .../Preferences/.plist is refused. Answers come
  // from stored, not held.
  if (path.size() <= folder.size() + suffix.size() || path.compare(0, folder.size(), folder) != 0 ||
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::nullopt;
  std::string domain = path.substr(folder.size(), path.size() - folder.size() - suffix.size());
  if (auto it = stored.find(domain); it != stored.end()) return it->second;
  return std::nullopt;
}

}  // namespace fakes
