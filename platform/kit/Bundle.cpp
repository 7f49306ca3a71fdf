#include "platform/kit/Bundle.h"

#include "platform/core/Service.h"
#include "platform/desktop/Desktop.h"
#include "platform/kit/Runtime.h"

namespace platform {

std::shared_ptr<NSBundle> NSBundle::bundleForClass(const std::string& className) {
  std::string path = runtime::BundlePathForClass(className);
  if (path.empty()) return nullptr;
  return std::make_shared<NSBundle>(path);
}

std::optional<std::string> NSBundle::pathForResource(const std::string& name, const std::string& type) const {
  return pathForImageResource(type.empty() ? name : name + "." + type);
}

std::optional<std::string> NSBundle::pathForImageResource(const std::string& fileName) const {
  if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." || fileName == "..")
    return std::nullopt;
  std::string path = path_ + "/Contents/Resources/" + fileName;
  if (!Service<DesktopService>::Get().PathExists(path)) return std::nullopt;
  return path;
}

Dictionary NSBundle::localizedInfoDictionary() const {
  auto info = Service<DesktopService>::Get().BundleInfo(path_);
  return info ? *info : Dictionary{};
}

std::optional<std::string> DataWithContentsOfFile(const std::string& path) {
  return Service<DesktopService>::Get().ReadFile(path);
}

}  // namespace platform
