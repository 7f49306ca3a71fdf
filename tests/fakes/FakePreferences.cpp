/*
 * Keeps pending sets per domain apart from the stored domains. Reads see pending values first.
 * AppSynchronize moves pending values into stored; when it fails, it marks the domain held until
 * RetryHeld succeeds and calls the stored-later handler.
 */
#include "tests/fakes/FakePreferences.h"


namespace fakes {

using platform::Dictionary;
using platform::Value;

std::optional<Value> FakePreferences::CopyAppValue(const std::string& key, const std::string& domain) {
  journal_->push_back("pref read " + key);
  // A pending nullopt is a removal that is not yet stored, so it reads as absent without
  // consulting stored.
  auto p = pending.find(domain);
  if (p != pending.end()) {
    auto k = p->second.find(key);
    if (k != p->second.end()) return k->second;
  }
  auto d = stored.find(domain);
  if (d == stored.end()) return std::nullopt;
  auto k = d->second.find(key);
  if (k == d->second.end()) return std::nullopt;
  return k->second;
}

void FakePreferences::SetAppValue(const std::string& key, const std::optional<Value>& value,
                                  const std::string& domain) {
  setOrder.push_back(key);
  pending[domain][key] = value;
}

bool FakePreferences::AppSynchronize(const std::string& domain) {
  journal_->push_back("pref sync " + domain);
  if (!synchronizeSucceeds) {
    // A domain with nothing pending is not marked held.
    if (pending.count(domain)) held.insert(domain);
    return false;
  }
  held.erase(domain);
  // operator[] creates the domain, so after any successful sync CopyPersistentDomain returns a
  // dictionary, empty if nothing was set.
  auto& target = stored[domain];
  for (auto& [k, v] : pending[domain]) {
    if (v)
      target[k] = *v;
    else
      target.erase(k);
  }
  pending.erase(domain);
  return true;
}

bool FakePreferences::RetryHeld(const std::string& domain) {
  // Returns false without calling the handler when the domain is not held or when synchronising
  // fails again.
  if (!held.count(domain) || !AppSynchronize(domain)) return false;
  if (storedLater) storedLater(domain);
  return true;
}

std::optional<Dictionary> FakePreferences::CopyPersistentDomain(const std::string& domain) {
  auto d = stored.find(domain);
  if (d == stored.end()) return std::nullopt;
  return d->second;
}

bool FakePreferences::SetPersistentDomain(const std::string& domain, const std::optional<Dictionary>& value) {
  if (!synchronizeSucceeds) return false;
  if (value)
    stored[domain] = *value;
  else
    stored.erase(domain);
  // Replacing the whole domain also drops its pending sets but leaves held unchanged.
  pending.erase(domain);
  return true;
}

}  // namespace fakes
