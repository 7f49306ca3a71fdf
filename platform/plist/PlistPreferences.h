// The agent's preferences: one XML property list per domain, at
// <home>/Library/Preferences/<domain>.plist (root: a dictionary).
//
// Reads come from a per-domain cache filled from disk on first use and
// refreshed by each synchronise. Sets stay pending (and overlay the cache for
// this process) until AppSynchronize stores them through the domain's
// DomainStore, over the file as it is then (see DomainStore.h). A store that
// fails stays held: it is tried again after a few seconds, backing off, and
// once more when the backend goes; one stderr line says it failed and one
// that it was stored again, and the stored-later handler is told.
#pragma once

#include <memory>
#include <string>

#include "platform/preferences/Preferences.h"

namespace platform {

// An empty homeDir means $HOME, or the user's home from the password database.
std::shared_ptr<PreferencesService> MakePlistPreferences(const std::string& homeDir = "");

// The user's home folder as MakePlistPreferences resolves an empty homeDir.
std::string CurrentHomeDir();

}  // namespace platform
