// Pointer-follow latency and cost of the agent, seen from outside as a user
// would: a private Xvfb and session bus, pointer moves through XTest, and the
// overlay's ConfigureNotify as seen by this separate X client.
//
//   latency_harness PATH_TO_AGENT [ARGS...]
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kLatencySamples = 500;
constexpr int kRate = 200;  // pointer reports per second in the CPU run
constexpr auto kMovingTime = 5s;
constexpr auto kIdleTime = 10s;
constexpr auto kSampleTimeout = 1000ms;

// Thrown so that the agent, the bus and Xvfb are ended on the way out.
[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

// utime + stime of a process, in seconds.
double CpuSeconds(pid_t pid) {
  std::string stat = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  // Fields from the third on: utime and stime are the 14th and 15th.
  if (fields.size() < 13) return 0;
  return double(std::stoull(fields[11]) + std::stoull(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

// The process's CPU clock: every thread, the ended ones too, to the
// nanosecond, where /proc/<pid>/stat counts clock ticks.
double ClockSeconds(pid_t pid) {
  clockid_t id;
  timespec ts{};
  if (clock_getcpuclockid(pid, &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

long RssKiB(pid_t pid) {
  std::istringstream in(testsupport::ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

class Harness {
 public:
  explicit Harness(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) Fail("X11: cannot open display " + display);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Harness() { xcb_disconnect(c_); }

  // The override-redirect child of the root named "Tarnello", or none.
  xcb_window_t FindOverlay() {
    auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    if (!tree) return XCB_NONE;
    xcb_window_t* kids = xcb_query_tree_children(tree);
    int n = xcb_query_tree_children_length(tree);
    std::vector<xcb_get_window_attributes_cookie_t> attrs;
    std::vector<xcb_get_property_cookie_t> names;
    for (int i = 0; i < n; ++i) {
      attrs.push_back(xcb_get_window_attributes(c_, kids[i]));
      names.push_back(xcb_get_property(c_, 0, kids[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64));
    }
    xcb_window_t found = XCB_NONE;
    for (int i = 0; i < n; ++i) {
      auto* a = xcb_get_window_attributes_reply(c_, attrs[i], nullptr);
      auto* p = xcb_get_property_reply(c_, names[i], nullptr);
      if (a && p && a->override_redirect && !found) {
        std::string name(static_cast<const char*>(xcb_get_property_value(p)), xcb_get_property_value_length(p));
        if (name == "Tarnello") found = kids[i];
      }
      free(a);
      free(p);
    }
    free(tree);
    return found;
  }

  void Watch(xcb_window_t w) {
    window_ = w;
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &mask);
    auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
    if (g) {
      x_ = g->x;
      y_ = g->y;
    }
    free(g);
  }

  void Move(int dx, int dy) {
    // detail 1: relative motion, as a mouse makes it (a warp would raise no raw event).
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE, int16_t(dx), int16_t(dy), 0);
    xcb_flush(c_);
  }

  void PressHotKey() {
    xcb_key_symbols_t* syms = xcb_key_symbols_alloc(c_);
    xcb_keycode_t* super = xcb_key_symbols_get_keycode(syms, XK_Super_L);
    xcb_keycode_t* f12 = xcb_key_symbols_get_keycode(syms, XK_F12);
    if (super && f12) {
      xcb_test_fake_input(c_, XCB_KEY_PRESS, super[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
      xcb_test_fake_input(c_, XCB_KEY_PRESS, f12[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
      xcb_test_fake_input(c_, XCB_KEY_RELEASE, f12[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
      xcb_test_fake_input(c_, XCB_KEY_RELEASE, super[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
      xcb_flush(c_);
    }
    free(super);
    free(f12);
    xcb_key_symbols_free(syms);
  }

  // Reads what has arrived; how often the overlay moved.
  int Drain() {
    int moves = 0;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
      moves += Moved(ev);
      free(ev);
    }
    return moves;
  }

  // Waits until the overlay moves; false on timeout.
  bool WaitForMove(Clock::time_point deadline) {
    while (true) {
      if (Drain() > 0) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      poll(&p, 1, int(left));
      if (xcb_connection_has_error(c_)) Fail("X11: connection to the display lost");
    }
  }

 private:
  // Restacking raises ConfigureNotify too; only a new position counts.
  bool Moved(xcb_generic_event_t* ev) {
    if ((ev->response_type & 0x7F) != XCB_CONFIGURE_NOTIFY) return false;
    auto* ce = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
    if (ce->window != window_ || (ce->x == x_ && ce->y == y_)) return false;
    x_ = ce->x;
    y_ = ce->y;
    return true;
  }

  xcb_connection_t* c_;
  xcb_window_t root_;
  xcb_window_t window_ = XCB_NONE;
  int x_ = 0, y_ = 0;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
  return v[i];
}

}  // namespace

int Run(int argc, char** argv) {
  if (access(argv[1], X_OK) != 0) Fail(std::string("no executable at ") + argv[1]);

  testsupport::Xvfb xvfb;
  if (!xvfb.ok()) Fail("X11: Xvfb did not start");
  testsupport::SessionBus bus;
  if (!bus.ok()) Fail("D-Bus: the private session bus did not start");
  testsupport::TempDir home;

  std::vector<std::string> command(argv + 1, argv + argc);
  testsupport::Process agent(command, {{"DISPLAY", xvfb.display()},
                                       {"HOME", home.path()},
                                       {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  Harness x(xvfb.display());

  // The overlay may only exist once the highlight is on: after a while,
  // try the default hot key once.
  xcb_window_t overlay = XCB_NONE;
  bool pressed = false;
  auto start = Clock::now();
  while (Clock::now() - start < 10s) {
    if (!agent.Running()) Fail("the agent exited early:\n" + agent.Output());
    if ((overlay = x.FindOverlay())) break;
    if (!pressed && Clock::now() - start > 3s) {
      std::printf("no overlay after 3 s: pressing super+F12\n");
      x.PressHotKey();
      pressed = true;
    }
    std::this_thread::sleep_for(50ms);
  }
  if (!overlay) Fail("no override-redirect window named \"Tarnello\" within 10 s; agent output:\n" + agent.Output());
  x.Watch(overlay);

  // Warm up: the first report places the overlay, page-ins happen now.
  for (int i = 0; i < 20; ++i) {
    x.Move(i % 2 ? -5 : 5, 0);
    x.WaitForMove(Clock::now() + kSampleTimeout);
  }
  std::this_thread::sleep_for(500ms);
  x.Drain();
  const long rss = RssKiB(agent.pid());

  // Latency: one move at a time, from the XTest request to the overlay's move.
  std::vector<double> latencies;
  int missed = 0;
  for (int i = 0; i < kLatencySamples; ++i) {
    const int d = (1 + i % 3) * (i % 2 ? -1 : 1);
    x.Drain();
    auto t0 = Clock::now();
    x.Move(d, d);
    if (x.WaitForMove(t0 + kSampleTimeout))
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    else
      ++missed;
    // Let the agent fall asleep again, as between real mouse reports.
    std::this_thread::sleep_for(3ms);
  }

  // Cost while the pointer moves steadily.
  std::this_thread::sleep_for(200ms);
  x.Drain();
  double cpu0 = CpuSeconds(agent.pid()), clock0 = ClockSeconds(agent.pid());
  const int moves = int(kRate * std::chrono::duration_cast<std::chrono::seconds>(kMovingTime).count());
  int seen = 0;
  auto next = Clock::now();
  for (int i = 0; i < moves; ++i) {
    x.Move(i % 2 ? -2 : 2, i % 2 ? -2 : 2);
    next += std::chrono::microseconds(1000000 / kRate);
    std::this_thread::sleep_until(next);
    seen += x.Drain();
  }
  std::this_thread::sleep_for(200ms);
  seen += x.Drain();
  double cpu1 = CpuSeconds(agent.pid()), clock1 = ClockSeconds(agent.pid());

  // Cost at rest.
  std::this_thread::sleep_until(Clock::now() + kIdleTime);
  double cpu2 = CpuSeconds(agent.pid()), clock2 = ClockSeconds(agent.pid());
  if (!agent.Running()) Fail("the agent exited during the run:\n" + agent.Output());

  std::printf("agent: %s (display %s)\n", argv[1], xvfb.display().c_str());
  std::printf("%-52s %10s\n", "measure", "value");
  std::printf("%-52s %10.3f ms\n", "latency XTest move -> ConfigureNotify, median", Percentile(latencies, 0.5));
  std::printf("%-52s %10.3f ms\n", "latency XTest move -> ConfigureNotify, 95th pct", Percentile(latencies, 0.95));
  std::printf("%-52s %10d of %d\n", "latency samples without a move within 1 s", missed, kLatencySamples);
  std::printf("%-52s %10.4f ms\n", "CPU per pointer report, 200/s for 5 s (stat)", (cpu1 - cpu0) * 1000 / moves);
  std::printf("%-52s %10.4f ms\n", "CPU per pointer report, 200/s for 5 s (CPU clock)",
              (clock1 - clock0) * 1000 / moves);
  std::printf("%-52s %10d of %d\n", "overlay moves seen in the 5 s run", seen, moves);
  std::printf("%-52s %10.1f ms\n", "CPU over 10 idle seconds (stat)", (cpu2 - cpu1) * 1000);
  std::printf("%-52s %10.3f ms\n", "CPU over 10 idle seconds (CPU clock)", (clock2 - clock1) * 1000);
  std::printf("%-52s %10.1f MB\n", "resident memory after start (VmRSS)", double(rss) / 1024);

  agent.Signal(SIGTERM);
  agent.Wait(2s);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: latency_harness PATH_TO_AGENT [ARGS...]\n");
    return 2;
  }
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "latency_harness: %s\n", e.what());
    return 1;
  }
}
