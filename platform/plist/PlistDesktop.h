// Bundles, help books, launching and opening addresses on a Linux desktop.
//
// Registered help books live in the current user's preferences domain
// com.kestrovane.platform.helpbooks, i.e. the XML property list
// <home>/Library/Preferences/com.kestrovane.platform.helpbooks.plist:
//   <dict>
//     <key>Book Name</key>               (CFBundleHelpBookName)
//     <dict>
//       <key>Folder</key> <string>/abs/X.app/Contents/Resources/Book Folder</string>
//       <key>Bundle</key> <string>/abs/X.app</string>
//     </dict>
//   </dict>
// The folder holds index.html; an anchor opens index.html#anchor.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/Desktop.h"

namespace platform {

inline constexpr const char* kHelpBooksDomain = "com.kestrovane.platform.helpbooks";

// RegisterHelpBook's results.
enum HelpBookResult : int {
  kHelpBookRegistered = 0,
  kHelpBookNoBundleInfo = 1,   // Contents/Info.plist missing or unreadable
  kHelpBookNotDeclared = 2,    // no usable CFBundleHelpBookName / CFBundleHelpBookFolder
  kHelpBookFolderMissing = 3,  // Contents/Resources/<folder>/index.html missing
  kHelpBookNotRecorded = 4,    // the help-book preferences could not be written
};

// Starts argv (argv[0] looked up in PATH unless it holds a '/') detached: a new
// session, stdin from /dev/null, reaped when it exits, no shell. True when it
// started.
using SpawnFunction = std::function<bool(const std::vector<std::string>& argv)>;
bool SpawnDetached(const std::vector<std::string>& argv);
// The same, and a failure exit or a signal within window of the start is one
// line on stderr ("Desktop: cannot start <argv[0]>: it exited at once with
// status 3"). A zero window watches nothing.
bool SpawnDetached(const std::vector<std::string>& argv, std::chrono::milliseconds window);

// How long after its start an application's exit counts as failing to start.
inline constexpr std::chrono::milliseconds kExitAtOnceWindow{1000};

// An empty homeDir means the user's home (see MakePlistPreferences). Programs
// start with SpawnDetached, applications with a window of kExitAtOnceWindow;
// an application that cannot start says why on stderr.
std::shared_ptr<DesktopService> MakePlistDesktop(const std::string& homeDir = "");
// The same with another way of starting programs, applications included
// (tests record instead).
std::shared_ptr<DesktopService> MakePlistDesktop(const std::string& homeDir, SpawnFunction spawn);

}  // namespace platform
