// Loads a Qt Designer interface file at run time and connects it to an object
// of a registered class: a widget with the dynamic property `outlet` is the
// outlet named by its objectName; a widget with the property `action` sends
// that action ("setSettings:") to the object; radio buttons carry a `tag`.
// Custom widgets whose class is registered are made through the registry.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/kit/Runtime.h"

class QWidget;

namespace platform::qt {

class LoadedInterface {
 public:
  ~LoadedInterface();
  QWidget* mainView() const { return mainView_; }
  // The wrapper bound as the named outlet, for tests.
  NSObject* outlet(const std::string& name) const;

 private:
  friend std::unique_ptr<LoadedInterface> LoadInterface(const std::string&, const std::string&,
                                                        const ClassDescription&, NSObject*, std::string*);
  QWidget* mainView_ = nullptr;
  std::vector<std::pair<std::string, std::unique_ptr<NSObject>>> controls_;
};

// Null, with *error naming what is wrong, when the file is missing or broken
// or names an outlet or action that the class lacks.
std::unique_ptr<LoadedInterface> LoadInterface(const std::string& uiPath, const std::string& resourcesDir,
                                               const ClassDescription& ownerClass, NSObject* owner,
                                               std::string* error);

}  // namespace platform::qt
