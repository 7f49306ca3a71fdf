// User defaults over the preferences backend's files:
// <home>/Library/Preferences/<domain>.plist, XML (or binary, kept binary when
// rewritten), root a dictionary.
//
// One state per process and home folder: while a backend made for a home is
// alive, MakePlistUserDefaults hands out that same backend. A domain is read
// from disk on first use and read again whenever the file changed. A set
// becomes the changes it makes to the domain as held (DomainStore.h), written
// kWriteDelayMs after the first unsaved change on the GLib default main
// context, later changes joining that write; Synchronize, Flush and the
// destructor write at once. A store that fails stays held and is tried again
// after a few seconds, backing off; one that would not read back waits for the
// next change. A file that is not a readable dictionary reads as an empty
// domain and is kept aside (<domain>.plist.unparseable-<time>) before a store
// replaces or removes it.
//
// The domain "loginwindow" keeps the XDG autostart entries true to its login
// items (XdgAutostart.h): the first look at it writes missing entries, each
// store of it mirrors them. An entry that cannot be written counts as
// unstored, like a failed store, until a later try writes it.
#pragma once

#include <memory>
#include <string>

#include "platform/preferences/UserDefaults.h"

namespace platform {

inline constexpr int kWriteDelayMs = 250;

// An empty homeDir means the user's home (see CurrentHomeDir); the autostart
// entries then follow $XDG_CONFIG_HOME as well.
std::shared_ptr<UserDefaultsService> MakePlistUserDefaults(const std::string& homeDir = "");

}  // namespace platform
