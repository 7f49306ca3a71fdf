// The defaults system of the settings program: whole persistent domains of the
// current user, in the same property-list files as PreferencesService
// (~/Library/Preferences/<domain>.plist). One state per process, shared by
// every NSUserDefaults object.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/core/Value.h"

namespace platform {

class UserDefaultsService {
 public:
  virtual ~UserDefaultsService() = default;
  // The domain as this process holds it (read from disk on first use), or none.
  virtual std::optional<Dictionary> PersistentDomain(const std::string& name) = 0;
  // Replaces the domain (none removes it) in memory; the backend writes it to
  // disk soon on its own, and always before the process ends.
  virtual void SetPersistentDomain(const std::string& name, const std::optional<Dictionary>& domain) = 0;
  // Writes every pending domain now, then forgets what it read of the others,
  // so that the next read sees the files as they are. True when every write
  // succeeded.
  virtual bool Synchronize() = 0;
  // A property-list file read directly, outside the defaults' state: its root
  // dictionary, or none when it is missing, unreadable or not a dictionary.
  virtual std::optional<Dictionary> DictionaryWithContentsOfFile(const std::string& path) = 0;
  // The current user's home folder.
  virtual std::string HomeDirectory() = 0;

  // Writes what is held now and keeps what was read (for a host about to
  // exit). True when every write succeeded.
  virtual bool Flush() = 0;
  // True while something set is not on disk yet (waiting, failed, refused),
  // or a login item's autostart entry could not be written.
  virtual bool HasUnstored() = 0;
  // Told after each try to store: ok, or one line saying what failed. Runs on
  // the thread that stored, outside the backend's lock; never from its
  // destructor. An empty observer removes it.
  using StoreObserver = std::function<void(bool ok, const std::string& error)>;
  virtual void SetStoreObserver(StoreObserver observer) = 0;
};

}  // namespace platform
