// The event loop, clock and timers on GLib's default main context.
#pragma once

#include <memory>

#include "platform/app/EventLoop.h"

namespace platform {

// Run() also ends on SIGTERM and SIGINT, so the process can release its
// objects and exit normally.
std::shared_ptr<EventLoopService> MakeGlibEventLoop();

}  // namespace platform
