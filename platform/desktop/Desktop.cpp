#include "platform/desktop/Desktop.h"

#include "platform/core/Service.h"

namespace platform {

std::optional<CFBundle> CFBundleGetMainBundle() {
  auto path = Service<DesktopService>::Get().MainBundlePath();
  if (!path) return std::nullopt;
  return CFBundle{*path};
}

std::optional<std::string> CFBundleCopyBundleURL(const CFBundle& bundle) {
  if (bundle.path.empty()) return std::nullopt;
  return "file://" + bundle.path;
}

bool CFURLGetFSRef(const std::string& url, FSRef* ref) {
  const std::string scheme = "file://";
  // compare also fails when url is shorter than the scheme, so other schemes and short strings
  // return false without touching ref.
  if (url.compare(0, scheme.size(), scheme) != 0) return false;
  std::string path = url.substr(scheme.size());
  if (path.empty() || !Service<DesktopService>::Get().PathExists(path)) return false;
  ref->path = path;
  return true;
}

int AHRegisterHelpBook(const FSRef& ref) { return Service<DesktopService>::Get().RegisterHelpBook(ref.path); }

}  // namespace platform
