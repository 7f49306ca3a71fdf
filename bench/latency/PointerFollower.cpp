// The least a pointer highlighter can do: an override-redirect window named
// "Tarnello" moved onto the pointer at every report of the X11 input backend.
// The latency harness measures it to tell the backend's share from the agent's.
#include <glib.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Input.h"

namespace {

constexpr int kSize = 64;

class Follower : public platform::InputEventSink {
 public:
  Follower(xcb_connection_t* c, xcb_window_t w) : c_(c), w_(w) {}
  bool OnMouseEvent(const platform::MouseEvent& e) override {
    // Sent with the loop's flush that follows the report.
    const uint32_t xy[] = {uint32_t(int(e.x) - kSize / 2), uint32_t(int(e.y) - kSize / 2)};
    xcb_configure_window(c_, w_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, xy);
    return false;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t w_;
};

}  // namespace

int main() {
  std::string error;
  auto conn = platform::x11::Connection::Open(nullptr, &error);
  if (!conn) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  xcb_connection_t* c = conn->xcb();
  xcb_window_t w = xcb_generate_id(c);
  const uint32_t values[] = {conn->screen()->black_pixel, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, conn->root(), 0, 0, kSize, kSize, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  const char* name = "Tarnello";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, strlen(name), name);
  xcb_map_window(c, w);

  auto input = platform::x11::MakeX11Input(conn);
  Follower follower(c, w);
  // Its window, which takes clicks, is under the pointer once it has followed
  // it: reports come as addressed to this program then, and to others before.
  input->ListenApplication(&follower);
  input->ListenMonitor(&follower);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
