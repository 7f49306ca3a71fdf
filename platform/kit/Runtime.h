// The class registry of loadable modules, standing in for the Objective-C
// runtime: a pane module registers its classes by name when it is loaded; the
// host creates the principal class by name and binds the interface file's
// outlets and actions through the class description.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/kit/Controls.h"

namespace platform {

struct ClassDescription {
  std::string name;
  std::function<std::unique_ptr<NSObject>()> create;
  // Views of an interface file are made with their frame instead.
  std::function<std::unique_ptr<NSCustomView>(const NSRect& frame)> createView;
  struct Outlet {
    OutletKind kind;
    std::function<void(NSObject* self, NSObject* control)> set;
  };
  std::map<std::string, Outlet> outlets;
  std::map<std::string, std::function<void(NSObject* self, NSControl* sender)>> actions;
};

namespace runtime {

// Classes registered from now on belong to this bundle (set while loading it).
void SetLoadingBundle(const std::string& bundlePath);
void RegisterClass(ClassDescription description);
const ClassDescription* LookUpClass(const std::string& name);
// The path of the bundle whose module registered the class; "" when unknown.
std::string BundlePathForClass(const std::string& name);

// Registers a class at load time: `static platform::runtime::Registrar r{...};`
struct Registrar {
  explicit Registrar(ClassDescription description) { RegisterClass(std::move(description)); }
};

}  // namespace runtime
}  // namespace platform
