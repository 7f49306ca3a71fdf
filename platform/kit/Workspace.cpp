/*
 * NSURL checks that text has a scheme. NSWorkspace and NSHelpManager are process-wide objects that
 * pass paths, addresses and help anchors to the desktop service and return whether it succeeded.
 */
#include "platform/kit/Workspace.h"

#include <cctype>

#include "platform/core/Service.h"
#include "platform/desktop/Desktop.h"

namespace platform {

std::optional<NSURL> NSURL::URLWithString(const std::string& text) {
  auto colon = text.find(':');
  // The scheme is the text before the first colon. It must be non-empty, start with a letter and
  // hold only letters, digits, '+', '-' and '.'.
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = text[i];
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  return NSURL{text};
}

NSWorkspace& NSWorkspace::sharedWorkspace() {
  static NSWorkspace workspace;
  return workspace;
}

bool NSWorkspace::launchApplication(const std::string& path) {
  return Service<DesktopService>::Get().LaunchApplication(path);
}

bool NSWorkspace::openURL(const NSURL& url) { return Service<DesktopService>::Get().OpenURL(url.absoluteString); }

NSHelpManager& NSHelpManager::sharedHelpManager() {
  static NSHelpManager manager;
  return manager;
}

bool NSHelpManager::openHelpAnchor(const std::string& anchor, const std::string& book) {
  return Service<DesktopService>::Get().OpenHelpAnchor(anchor, book);
}

}  // namespace platform
