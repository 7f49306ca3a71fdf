// The lightest pointer highlighter one can write on X11, as a yardstick for
// the agent: a small override-redirect window moved onto the pointer after
// each batch of XInput 2 raw events, with a plain poll loop, no toolkit, no
// drawing beyond the background pixel.
//
//   minimal_overlay [SIZE]
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const int size = argc > 1 ? std::atoi(argv[1]) : 44;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "minimal_overlay: cannot open display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
  if (!xi || !xi->present) {
    std::fprintf(stderr, "minimal_overlay: no XInput extension\n");
    return 1;
  }
  free(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));

  xcb_window_t w = xcb_generate_id(c);
  const uint32_t values[] = {0xff0000, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, size, size, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  const char* name = "minimal_overlay";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, std::strlen(name), name);
  xcb_map_window(c, w);

  struct {
    xcb_input_event_mask_t head;
    uint32_t mask;
  } mask = {{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
  xcb_input_xi_select_events(c, screen->root, 1, &mask.head);
  xcb_flush(c);

  pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
  for (;;) {
    // Events read along with the last reply sit in xcb's queue, out of poll's sight.
    xcb_generic_event_t* ev = xcb_poll_for_queued_event(c);
    if (!ev) {
      if (poll(&p, 1, -1) < 0) break;
      ev = xcb_poll_for_event(c);
    }
    if (xcb_connection_has_error(c)) return 1;
    if (!ev) continue;
    do free(ev);
    while ((ev = xcb_poll_for_queued_event(c)));
    // One query answers the whole batch.
    auto* r = xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr);
    if (!r) continue;
    const uint32_t xy[] = {uint32_t(r->root_x - size / 2), uint32_t(r->root_y - size / 2)};
    free(r);
    xcb_configure_window(c, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, xy);
    xcb_flush(c);
  }
  return 0;
}
