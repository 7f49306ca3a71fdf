// Bundles, help books, launching applications and opening web addresses.
#pragma once

#include <optional>
#include <string>

#include "platform/core/Value.h"

namespace platform {

class DesktopService {
 public:
  virtual ~DesktopService() = default;
  // The folder of the bundle that holds the running executable, or none.
  virtual std::optional<std::string> MainBundlePath() = 0;
  // The bundle's Contents/Info.plist, or none when it cannot be read.
  virtual std::optional<Dictionary> BundleInfo(const std::string& bundlePath) = 0;
  // Records the help book that the bundle's Info.plist declares for the current
  // user. Returns 0 on success, non-zero otherwise.
  virtual int RegisterHelpBook(const std::string& bundlePath) = 0;
  // Opens a registered book's page at an anchor in the default browser.
  virtual bool OpenHelpAnchor(const std::string& anchor, const std::string& book) = 0;
  // Opens an http or https address in the default browser; anything else is refused.
  virtual bool OpenURL(const std::string& url) = 0;
  // Starts an application bundle's executable detached, unless it already runs.
  // What keeps it from starting is one line on stderr.
  virtual bool LaunchApplication(const std::string& bundlePath) = 0;
  // True when something exists at the path.
  virtual bool PathExists(const std::string& path) = 0;
  // A regular file's contents, none when it cannot be read or is too large for
  // a resource (16 MiB).
  virtual std::optional<std::string> ReadFile(const std::string& path) = 0;
};

// Core Foundation and Apple Help calls of the agent's help registration.
struct CFBundle {
  std::string path;
};
struct FSRef {
  std::string path;
};

std::optional<CFBundle> CFBundleGetMainBundle();
std::optional<std::string> CFBundleCopyBundleURL(const CFBundle& bundle);
bool CFURLGetFSRef(const std::string& url, FSRef* ref);
int AHRegisterHelpBook(const FSRef& ref);

}  // namespace platform
