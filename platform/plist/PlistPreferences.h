// Preferences as XML property lists, one per domain, at
// <home>/Library/Preferences/<domain>.plist (root: a dictionary).
//
// Reads come from a per-domain cache filled from disk on first use. Sets stay
// pending (and overlay the cache for this process) until AppSynchronize
// merges them into the file as it is on disk then, so keys that others wrote
// meanwhile survive as they are. A rewrite keeps the file's format (binary
// stays binary) and is refused, leaving the file, when it would not read back.
// A file that does not parse reads as an empty domain and is left alone until
// this process writes the domain.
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
