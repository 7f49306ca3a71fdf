// The overlay window backend: an override-redirect window that never takes the
// focus, stays above the other windows, lets clicks through and shows real
// alpha under a compositing manager, or a shape cut from the drawn alpha
// without one.
#pragma once

#include <xcb/xcb.h>

#include <memory>

#include "platform/display/Window.h"
#include "platform/x11/X11Connection.h"

namespace platform::x11 {

std::shared_ptr<platform::WindowService> MakeX11WindowService(std::shared_ptr<Connection> conn);

// The backends MakeX11WindowService creates; the extra accessors are for tests
// and benchmarks.
class X11WindowBackend : public platform::WindowBackend {
 public:
  struct Stats {
    int rasterised = 0;  // frames drawn with cairo
    int skipped = 0;     // frames equal to the last one, not drawn again
    int sent = 0;        // frame uploads to the server
    int paints = 0;      // OnPaint raised on the sink
  };
  virtual xcb_window_t NativeWindow() const = 0;  // 0 until the first flush
  virtual Stats stats() const = 0;
  // True while the window shows real alpha (a compositing manager runs).
  virtual bool UsesAlpha() const = 0;
};

}  // namespace platform::x11
