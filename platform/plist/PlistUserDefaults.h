// User defaults over the preferences backend's files:
// <home>/Library/Preferences/<domain>.plist, XML (or binary, kept binary when
// rewritten), root a dictionary.
//
// One state per process and home folder: while a backend made for a home is
// alive, MakePlistUserDefaults hands out that same backend. A domain is read
// from disk on first use and then held in memory. A set is held too and
// written kWriteDelayMs after the first unsaved change on the GLib default main
// context, later changes joining that write; Synchronize, FlushPlistUserDefaults
// and the destructor write at once. A write keeps what the file holds beyond
// the domain's values as the file had it. One that would not read back is
// refused, leaving the file: the set stays held (unstored) but is not tried
// again until the domain is set again. A write that fails otherwise is tried
// again at the next write.
//
// Whether another process stored meanwhile is told by the file's stamp
// (FileStamp), never by the clock: a held domain is read afresh when the file
// is no longer the version it was read from or written as, and a held set
// gives way, whole, to a version stored after it was made.
//
// A file that is not a readable dictionary (garbage, an array root, no read
// permission) reads as an empty domain and is left as it is by reads; before a
// write replaces or removes it, it is renamed to
// <domain>.plist.unparseable-<YYYYMMDDTHHMMSSZ> (with -2, -3, ... when taken)
// in the same folder.
//
// After each successful write of the domain "loginwindow" the login items are
// mirrored as XDG autostart entries (see XdgAutostart.h).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/preferences/UserDefaults.h"

namespace platform {

inline constexpr int kWriteDelayMs = 250;

// An empty homeDir means the user's home (see CurrentHomeDir); the autostart
// entries then follow $XDG_CONFIG_HOME as well.
std::shared_ptr<UserDefaultsService> MakePlistUserDefaults(const std::string& homeDir = "");

// Writes what a backend made by MakePlistUserDefaults holds unwritten, now,
// and keeps its cached reads (for a host that is about to exit). Other
// backends are left alone. True when every write succeeded.
bool FlushPlistUserDefaults(UserDefaultsService& defaults);

// Told after each attempt to write what was set: ok, or one line saying what
// failed. Runs on the thread that wrote (the main loop's, or a flush's caller),
// outside the backend's lock; not from the destructor's last write.
using StoreObserver = std::function<void(bool ok, const std::string& error)>;
void SetPlistUserDefaultsObserver(UserDefaultsService& defaults, StoreObserver observer);

// True while something set is not on disk yet (waiting, or its write failed).
bool PlistUserDefaultsHasUnstored(UserDefaultsService& defaults);

}  // namespace platform
