/*
 * Keeps one process-wide registry, made on first use, that maps each class name to its description
 * and to the bundle that was loading when the class registered.
 */
#include "platform/kit/Runtime.h"

namespace platform::runtime {
namespace {
struct Registry {
  std::string loadingBundle;
  std::map<std::string, ClassDescription> classes;
  std::map<std::string, std::string> bundles;
};
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}
}  // namespace

void SetLoadingBundle(const std::string& bundlePath) { TheRegistry().loadingBundle = bundlePath; }

void RegisterClass(ClassDescription description) {
  auto& r = TheRegistry();
  std::string name = description.name;
  // A name registered again replaces both its description and its bundle; before any
  // SetLoadingBundle call the bundle is "".
  r.bundles[name] = r.loadingBundle;
  r.classes[name] = std::move(description);
}

const ClassDescription* LookUpClass(const std::string& name) {
  auto& classes = TheRegistry().classes;
  auto it = classes.find(name);
  return it == classes.end() ? nullptr : &it->second;
}

std::string BundlePathForClass(const std::string& name) {
  auto& bundles = TheRegistry().bundles;
  auto it = bundles.find(name);
  return it == bundles.end() ? std::string() : it->second;
}

}  // namespace platform::runtime
