// preferences-host from its start to its window being shown, over several cold
// starts on a private X server, and its resident memory once shown.
#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

// Looks only at the root's direct children, and only at viewable ones, for a WM_NAME equal to the
// whole title; it stops at the first match. The property is read up to 256 four-byte units, so a
// longer name is cut short and never matches.
bool WindowShown(xcb_connection_t* c, const std::string& title) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
  if (!tree) return false;
  bool found = false;
  xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
    auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
    // A failed reply, for a window that went away between the two queries, counts as not viewable.
    bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attrs);
    if (!viewable) continue;
    auto* name = xcb_get_property_reply(
        c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
    if (name) {
      std::string text(static_cast<char*>(xcb_get_property_value(name)), xcb_get_property_value_length(name));
      found = text == title;
      free(name);
    }
  }
  free(tree);
  return found;
}

// Takes the VmRSS line of the process's status file; stol skips the leading spaces and stops at
// the unit. It returns -1 when no such line is read, as for a process that has already gone.
long RssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  testsupport::Xvfb xvfb;
  testsupport::SessionBus bus;
  xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
  std::vector<double> ms;
  std::vector<long> rss;
  for (int i = 0; i < runs; ++i) {
    // A fresh home for each run keeps settings from one start out of the next.
    testsupport::TempDir home;
    auto start = std::chrono::steady_clock::now();
    testsupport::Process host({TARNELLO_HOST_PATH, TARNELLO_PANE_BUNDLE},
                              {{"DISPLAY", xvfb.display()}, {"HOME", home.path()},
                               {"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"QT_QPA_PLATFORM", "xcb"}});
    // Polls every half millisecond, giving up after 20 seconds with the host's output.
    while (!WindowShown(c, "Tarnello")) {
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) {
        std::fprintf(stderr, "no window: %s\n", host.Output().c_str());
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // Memory is sampled half a second after the window appears.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    rss.push_back(RssKiB(host.pid()));
    host.Signal(SIGTERM);
    host.Wait(std::chrono::seconds(5));
    // Any agent still running from the pane bundle is stopped too, so the next start is cold.
    testsupport::RunCommand({"pkill", "-f", std::string(TARNELLO_PANE_BUNDLE) + "/Contents/Resources/TarnelloAgent.app"});
  }
  // The middle element after sorting is the median: with 9 runs it is index 4; with an even count
  // it is the upper of the two middle values.
  std::sort(ms.begin(), ms.end());
  std::sort(rss.begin(), rss.end());
  std::printf("host start to window shown: median %.1f ms, min %.1f, max %.1f over %d cold starts\n",
              ms[ms.size() / 2], ms.front(), ms.back(), runs);
  std::printf("host resident memory once shown: median %ld KiB\n", rss[rss.size() / 2]);
  xcb_disconnect(c);
  return 0;
}
