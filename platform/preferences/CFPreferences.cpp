/*
 * Forwards each app-level preference call to the installed PreferencesService, which is fetched on
 * every call and never held. Only CopyAppIntegerValue adds logic: it converts the stored value and
 * records whether that worked. SetStoredLaterHandler alone checks Installed first, so it does
 * nothing when no service is installed.
 */
#include "platform/core/Service.h"
#include "platform/preferences/Preferences.h"

namespace platform {

int32_t CFPreferences::CopyAppIntegerValue(const std::string& key, const std::string& applicationID) {
  int32_t result = 0;
  auto v = Service<PreferencesService>::Get().CopyAppValue(key, applicationID);
  // A missing key and a value that AsInt32 rejects both leave the flag false and return 0, so a
  // caller must read the flag to tell a stored 0 from neither.
  KeyExistsAndHasValidFormat = v && AsInt32(*v, &result);
  return KeyExistsAndHasValidFormat ? result : 0;
}

std::optional<Value> CFPreferences::CopyAppValue(const std::string& key, const std::string& applicationID) {
  return Service<PreferencesService>::Get().CopyAppValue(key, applicationID);
}

void CFPreferences::SetAppValue(const std::string& key, const Value& value, const std::string& applicationID) {
  Service<PreferencesService>::Get().SetAppValue(key, value, applicationID);
}

bool CFPreferences::AppSynchronize(const std::string& applicationID) {
  return Service<PreferencesService>::Get().AppSynchronize(applicationID);
}

bool CFPreferences::AppHasUnstoredChanges(const std::string& applicationID) {
  return Service<PreferencesService>::Get().HasUnstored(applicationID);
}

void CFPreferences::SetStoredLaterHandler(PreferencesService::StoredLater handler) {
  if (Service<PreferencesService>::Installed())
    Service<PreferencesService>::Get().SetStoredLaterHandler(std::move(handler));
}

}  // namespace platform
