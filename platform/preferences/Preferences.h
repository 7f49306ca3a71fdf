// Preferences by domain, for the current user on any host. Each domain is an
// XML property list at ~/Library/Preferences/<domain>.plist.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/Value.h"

namespace platform {

class PreferencesService {
 public:
  virtual ~PreferencesService() = default;
  // The stored value of a key (pending sets of this process included), or none.
  virtual std::optional<Value> CopyAppValue(const std::string& key, const std::string& domain) = 0;
  // Sets (or, with none, removes) one key; pending until AppSynchronize.
  virtual void SetAppValue(const std::string& key, const std::optional<Value>& value,
                           const std::string& domain) = 0;
  // Writes this process's pending changes over what the domain holds on disk now
  // (other keys stay as stored) and re-reads the domain. True on success; on
  // failure the changes stay held and are tried again on their own, later and
  // when the backend goes.
  virtual bool AppSynchronize(const std::string& domain) = 0;
  // The whole domain as stored, or none when it does not exist.
  virtual std::optional<Dictionary> CopyPersistentDomain(const std::string& domain) = 0;
  // Replaces the whole domain (none removes it) and writes it at once. True on success.
  virtual bool SetPersistentDomain(const std::string& domain, const std::optional<Dictionary>& value) = 0;

  // True while changes of the domain are held after a failed synchronise.
  virtual bool HasUnstored(const std::string& domain) = 0;
  // Told when held changes of a domain were stored by a later try, on the
  // main loop, outside the backend's lock.
  using StoredLater = std::function<void(const std::string& domain)>;
  virtual void SetStoredLaterHandler(StoredLater handler) = 0;
};

// The kit's accessor over the app-level calls: one object per load or write.
class CFPreferences {
 public:
  // The stored 32-bit integer (see AsInt32 for what counts), 0 when the key is
  // missing or holds none; sets KeyExistsAndHasValidFormat accordingly.
  int32_t CopyAppIntegerValue(const std::string& key, const std::string& applicationID);
  std::optional<Value> CopyAppValue(const std::string& key, const std::string& applicationID);
  void SetAppValue(const std::string& key, const Value& value, const std::string& applicationID);
  bool AppSynchronize(const std::string& applicationID);
  bool AppHasUnstoredChanges(const std::string& applicationID);
  // One handler per process; an empty one removes it.
  static void SetStoredLaterHandler(PreferencesService::StoredLater handler);

  bool KeyExistsAndHasValidFormat = false;
};

}  // namespace platform
