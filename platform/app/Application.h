// The framework's application object: runs the event loop and raises Open.
#pragma once

#include <memory>

#include "platform/app/Menu.h"

namespace platform {

class Application {
 public:
  virtual ~Application() = default;

  std::shared_ptr<platform::MenuBar> MenuBar;

  virtual void Event_Open() {}

  // Runs the event loop, raising Open once; returns when the loop has ended.
  void Run();
  // Ends the running event loop (the Quit menu item, or the system asking).
  static void Quit();
};

}  // namespace platform
