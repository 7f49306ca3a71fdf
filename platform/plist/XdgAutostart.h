// The login window's stand-in: keeps one XDG autostart entry per login item
// that names an application bundle, so that a Linux desktop starts it at login.
//
// The login items are the array "AutoLaunchedApplicationDictionary" of the
// domain "loginwindow"; an entry counts when its "Path" is an absolute path to
// a folder ending in .app whose Contents/Info.plist names, as
// CFBundleExecutable, an executable file in Contents/Linux/. Each such path
// gets <autostart>/kestrovane-login-item-<16 hex digits of its SHA-256>.desktop,
// marked with X-Kestrovane-LoginItem=true. Only files with both the name and
// the mark are ever replaced or removed.
#pragma once

#include <optional>
#include <string>

#include "platform/core/Value.h"

namespace platform::xdgautostart {

inline constexpr const char* kLoginWindowDomain = "loginwindow";
inline constexpr const char* kLoginItemsKey = "AutoLaunchedApplicationDictionary";

// <homeDir>/.config/autostart; for an empty homeDir, $XDG_CONFIG_HOME/autostart
// when that is set to an absolute path, else the user's home's.
std::string AutostartFolder(const std::string& homeDir = "");

// The file name kept for a login item's path.
std::string EntryFileName(const std::string& bundlePath);

// The Exec value, before the key-file escaping, that starts program with no
// arguments: the program quoted by the desktop-entry rules.
std::string ExecLine(const std::string& program);

// Makes folder hold exactly the entries for loginwindow's login items (none
// when the domain is gone): writes the missing or changed ones atomically and
// removes our own files for items no longer listed. Anything of the wrong type
// in the domain is skipped. True when every write and removal succeeded; else
// *error (when given) is the first failure, in one line.
bool MirrorLoginItems(const std::optional<Dictionary>& loginwindow, const std::string& folder,
                      std::string* error = nullptr);

// Writes the entries of loginwindow's login items that are missing from
// folder, leaving every present file as it is (the user may have turned one
// off). True when every write succeeded; else *error as above.
bool EnsureLoginItems(const std::optional<Dictionary>& loginwindow, const std::string& folder,
                      std::string* error = nullptr);

}  // namespace platform::xdgautostart
