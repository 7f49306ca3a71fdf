// NSWorkspace, NSURL and NSHelpManager over the desktop service.
#pragma once

#include <optional>
#include <string>

namespace platform {

// A web address; URLWithString gives none for text that is not an absolute
// address with a scheme.
struct NSURL {
  std::string absoluteString;
  static std::optional<NSURL> URLWithString(const std::string& text);
};

class NSWorkspace {
 public:
  static NSWorkspace& sharedWorkspace();
  bool launchApplication(const std::string& path);
  // Only http and https addresses are opened.
  bool openURL(const NSURL& url);
};

class NSHelpManager {
 public:
  static NSHelpManager& sharedHelpManager();
  bool openHelpAnchor(const std::string& anchor, const std::string& book);
};

}  // namespace platform
