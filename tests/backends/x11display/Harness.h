// A private X server per test, the backend's connection driven by iterating the
// default GLib context, and a second client that looks at what the user sees.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Window.h"
#include "tests/backends/x11display/Shapes.h"
#include "tests/support/TestSupport.h"

namespace x11display {

inline int Channel(long rgb, int shift) { return int((rgb >> shift) & 0xff); }

// Each channel within tol of the expected colour.
inline ::testing::AssertionResult ColourNear(long actual, long expected, int tol = 8) {
  if (actual < 0) return ::testing::AssertionFailure() << "pixel could not be read";
  for (int shift : {16, 8, 0})
    if (std::abs(Channel(actual, shift) - Channel(expected, shift)) > tol) {
      char buf[64];
      snprintf(buf, sizeof buf, "got #%06lx, expected #%06lx", actual, expected);
      return ::testing::AssertionFailure() << buf;
    }
  return ::testing::AssertionSuccess();
}

constexpr long kGrey = 0x808080;
constexpr long kRed = 0xff0000;
// Red at 50% over the grey root.
constexpr long kBlend = 0xbf4040;

// A window of the backend with a sink that draws the highlight frame.
struct Overlay : platform::WindowEventSink {
  std::unique_ptr<platform::WindowBackend> backend;
  FrameParams frame;
  bool drawOnPaint = true;
  int paints = 0;

  void OnPaint() override {
    ++paints;
    if (drawOnPaint) Draw();
  }
  void Draw() {
    if (auto g = backend->CreateContext()) DrawFrame(*g, frame);
  }
  platform::x11::X11WindowBackend& x11() { return static_cast<platform::x11::X11WindowBackend&>(*backend); }
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Geometry& g) {
  return os << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

class XServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = std::make_unique<testsupport::Xvfb>();
    ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    std::string error;
    conn_ = platform::x11::Connection::Open(display().c_str(), &error);
    ASSERT_TRUE(conn_) << error;
    errorLog_ = std::tmpfile();
    ASSERT_TRUE(errorLog_);
    conn_->SetErrorStream(errorLog_);
    observer_ = xcb_connect(display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(observer_), 0);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(observer_)).data->root;
    service_ = platform::x11::MakeX11WindowService(conn_);
  }

  void TearDown() override {
    overlays_.clear();
    service_.reset();
    compositor_.reset();
    conn_.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (errorLog_) std::fclose(errorLog_);
    if (observer_) xcb_disconnect(observer_);
    xvfb_.reset();
  }

  const std::string& display() const { return xvfb_->display(); }

  // The lines the connection reported for X errors so far.
  std::vector<std::string> XErrors() const {
    std::vector<std::string> lines;
    std::rewind(errorLog_);
    char buf[512];
    while (std::fgets(buf, sizeof buf, errorLog_)) lines.emplace_back(buf);
    std::fseek(errorLog_, 0, SEEK_END);
    return lines;
  }
  std::map<std::string, std::string> env() const { return {{"DISPLAY", display()}}; }

  // Runs the backend's loop until cond holds.
  bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(8)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (cond()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Everything the backend sent has been carried out by the server.
  void SyncBackend() {
    conn_->Flush();
    free(xcb_get_input_focus_reply(conn_->xcb(), xcb_get_input_focus(conn_->xcb()), nullptr));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // Fatal on failure: call it in ASSERT_NO_FATAL_FAILURE.
  void StartCompositor() {
    compositor_ = std::make_unique<testsupport::Compositor>(display());
    ASSERT_TRUE(compositor_->ok()) << compositor_->error();
  }
  void StopCompositor() { compositor_.reset(); }

  Overlay& MakeOverlay(int x, int y, FrameParams frame, bool transparent = true, bool ignoreClicks = true) {
    auto o = std::make_unique<Overlay>();
    o->frame = frame;
    platform::WindowLayout layout;
    layout.width = frame.width;
    layout.height = frame.height;
    layout.title = "Highlight";
    o->backend = service_->CreateWindow(layout, o.get());
    if (transparent) {
      EXPECT_TRUE(o->backend->MakeTransparent());
      o->backend->SetIgnoreClicks(ignoreClicks);
      o->backend->SetHasNoShadow(true);
    }
    o->backend->SetBounds(x, y, frame.width, frame.height);
    o->backend->Show();
    o->Draw();
    overlays_.push_back(std::move(o));
    return *overlays_.back();
  }

  // Waits until the overlay's frame reached the server. Fatal on failure:
  // call it in ASSERT_NO_FATAL_FAILURE.
  void WaitShown(Overlay& o) {
    ASSERT_TRUE(PumpUntil([&] { return o.x11().stats().sent > 0; })) << "frame never sent";
    SyncBackend();
  }

  std::optional<Geometry> GeometryOf(xcb_window_t w) {
    auto* g = xcb_get_geometry_reply(observer_, xcb_get_geometry(observer_, w), nullptr);
    if (!g) return std::nullopt;
    Geometry out{g->x, g->y, g->width, g->height};
    free(g);
    return out;
  }

  long Pixel(int x, int y) { return testsupport::ReadRootPixel(display(), x, y); }

  // Waits for the screen to show a colour (a compositor paints a little later).
  ::testing::AssertionResult PixelBecomes(int x, int y, long expected, int tol = 8) {
    long last = -1;
    if (PumpUntil([&] { return ColourNear(last = Pixel(x, y), expected, tol); }, std::chrono::seconds(5)))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at (" << x << "," << y << ") " << ColourNear(last, expected, tol).message();
  }

  std::unique_ptr<testsupport::Xvfb> xvfb_;
  std::unique_ptr<testsupport::Compositor> compositor_;
  std::shared_ptr<platform::x11::Connection> conn_;
  std::shared_ptr<platform::WindowService> service_;
  std::vector<std::unique_ptr<Overlay>> overlays_;
  std::FILE* errorLog_ = nullptr;
  xcb_connection_t* observer_ = nullptr;
  xcb_window_t root_ = 0;
};

}  // namespace x11display
