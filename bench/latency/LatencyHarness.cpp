// Pointer-follow latency and cost of the agent, seen from outside as a user
// would: a private Xvfb and session bus, pointer moves through XTest, and the
// overlay's ConfigureNotify as seen by this separate X client. The agent has
// taken its hot key (the pane's Settings message), and what typing another
// key costs it is measured last.
//
//   latency_harness [--rounds N] [--callgrind | --latency-only] AGENT [ARGS...] [-- OTHER [ARGS...]]...
//
// Every program runs in turn on the same display, round after round, so that
// what the machine does meanwhile falls on all of them alike; the medians of
// the rounds are printed side by side. --callgrind runs each program once
// under callgrind instead and counts instructions per report.
#include <X11/keysym.h>
#include <dirent.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shared/Identifiers.h"
#include "tests/support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kMoves = 1000;  // per measure
constexpr int kRate = 200;    // pointer reports per second in the cost runs
constexpr auto kIdleTime = 5s;
constexpr auto kSettleTime = 2000ms;
constexpr auto kSampleTimeout = 1000ms;
constexpr int kCallgrindMoves = 200;
constexpr int kKeyPresses = 200;

// Thrown so that the programs, the bus and Xvfb are ended on the way out.
[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

// The process's CPU clock: every thread, the ended ones too, to the nanosecond.
double ClockSeconds(pid_t pid) {
  clockid_t id;
  timespec ts{};
  if (clock_getcpuclockid(pid, &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

long StatusField(const std::string& path, const std::string& field) {
  std::istringstream in(testsupport::ReadFile(path));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

long StatusKiB(pid_t pid, const std::string& field) {
  return StatusField("/proc/" + std::to_string(pid) + "/status", field);
}

// Each time a thread blocks is one wake-up later; summed over the threads.
long VoluntarySwitches(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  long total = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') total += std::max(0L, StatusField(dir + "/" + e->d_name + "/status", "voluntary_ctxt_switches"));
    closedir(d);
  }
  return total;
}

class Harness {
 public:
  explicit Harness(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) Fail("X11: cannot open display " + display);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Harness() { xcb_disconnect(c_); }

  // The viewable override-redirect child of the root: on a private display
  // that is the overlay of the program under test.
  xcb_window_t FindOverlay() {
    auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    if (!tree) return XCB_NONE;
    xcb_window_t* kids = xcb_query_tree_children(tree);
    int n = xcb_query_tree_children_length(tree);
    std::vector<xcb_get_window_attributes_cookie_t> attrs;
    for (int i = 0; i < n; ++i) attrs.push_back(xcb_get_window_attributes(c_, kids[i]));
    xcb_window_t found = XCB_NONE;
    for (int i = 0; i < n; ++i) {
      auto* a = xcb_get_window_attributes_reply(c_, attrs[i], nullptr);
      if (a && a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE && !found) found = kids[i];
      free(a);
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

  void PressHotKey() { PressKeys({XK_Super_L, XK_F12}); }

  // Pressed in order, released in reverse.
  void PressKeys(std::initializer_list<xcb_keysym_t> keysyms) {
    xcb_key_symbols_t* syms = xcb_key_symbols_alloc(c_);
    std::vector<xcb_keycode_t> codes;
    for (xcb_keysym_t k : keysyms) {
      xcb_keycode_t* code = xcb_key_symbols_get_keycode(syms, k);
      if (code) codes.push_back(code[0]);
      free(code);
    }
    xcb_key_symbols_free(syms);
    if (codes.size() != keysyms.size()) return;
    for (xcb_keycode_t k : codes) xcb_test_fake_input(c_, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    for (auto k = codes.rbegin(); k != codes.rend(); ++k)
      xcb_test_fake_input(c_, XCB_KEY_RELEASE, *k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c_);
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

struct Figures {
  double latencyMedian = 0, latency95 = 0;
  double missed = 0;
  double cpuMs = 0;        // per report
  double wakeUps = 0;      // voluntary context switches per report
  double syscalls = 0;     // per report
  double moved = 0;        // share of reports that moved the overlay
  double idleCpuMs = 0;    // over the idle interval
  double idleWakeUps = 0;  // over the idle interval
  double keyWakeUps = 0;   // per key press, with the hot key taken
  double rssAnonMiB = 0, rssMiB = 0;
  double instructions = 0;  // per report, callgrind only
};

struct Program {
  std::vector<std::string> argv;
  std::vector<Figures> rounds;
};

struct Session {
  testsupport::Xvfb xvfb;
  testsupport::SessionBus bus;

  // The default settings as the pane sends them, which make the agent take
  // its hot key (other programs hear nothing of it).
  void SendSettings() {
    std::string record = "{";
    for (const auto& e : tarnello::kSettingsRecord) {
      if (record.size() > 1) record += ", ";
      record += "'" + std::string(e.key) + "': <";
      record += e.isString ? "'" + std::string(e.defaultString) + "'" : std::to_string(e.defaultInt);
      record += ">";
    }
    record += "}";
    int status = -1;
    testsupport::RunCommand({"gdbus", "emit", "--session", "--object-path", "/com/kestrovane/DistributedNotificationCenter",
                             "--signal", "com.kestrovane.DistributedNotificationCenter.Notification",
                             std::string(tarnello::notification::kSettings),
                             std::string(tarnello::kAgentBundleIdentifier), record},
                            {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, &status);
    if (status != 0) Fail("gdbus could not send the settings");
  }
};

// Starts a program on a fresh HOME and waits for its overlay.
class Run {
 public:
  Run(Session& s, const std::vector<std::string>& argv, std::chrono::seconds patience)
      : x(s.xvfb.display()),
        program(argv, {{"DISPLAY", s.xvfb.display()}, {"HOME", home.path()}, {"DBUS_SESSION_BUS_ADDRESS", s.bus.address()}}) {
    // The overlay may only exist once the highlight is on: after a while,
    // try the agent's default hot key once.
    xcb_window_t overlay = XCB_NONE;
    bool pressed = false;
    auto start = Clock::now();
    while (Clock::now() - start < patience) {
      if (!program.Running()) Fail("the program exited early:\n" + program.Output());
      if ((overlay = x.FindOverlay())) break;
      if (!pressed && Clock::now() - start > patience / 3) {
        x.PressHotKey();
        pressed = true;
      }
      std::this_thread::sleep_for(50ms);
    }
    if (!overlay) Fail("no override-redirect window in time; output:\n" + program.Output());
    x.Watch(overlay);
  }
  ~Run() {
    program.Signal(SIGTERM);
    if (!program.Wait(5s)) program.Signal(SIGKILL);
  }

  // One move at a time, each waited for; returns the latencies in ms.
  std::vector<double> StepMoves(int n, std::chrono::milliseconds timeout, int* missed) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
      const int d = (1 + i % 3) * (i % 2 ? -1 : 1);
      x.Drain();
      auto t0 = Clock::now();
      x.Move(d, d);
      if (x.WaitForMove(t0 + timeout))
        out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      else if (missed)
        ++*missed;
      // Let the program fall asleep again, as between real mouse reports.
      std::this_thread::sleep_for(3ms);
    }
    return out;
  }

  // A steady stream of moves at kRate; how many moved the overlay.
  int SteadyMoves(int n) {
    int seen = 0;
    auto next = Clock::now();
    for (int i = 0; i < n; ++i) {
      x.Move(i % 2 ? -2 : 2, i % 2 ? -2 : 2);
      next += std::chrono::microseconds(1000000 / kRate);
      std::this_thread::sleep_until(next);
      seen += x.Drain();
    }
    std::this_thread::sleep_for(200ms);
    return seen + x.Drain();
  }

  void Rest(std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
    x.Drain();
  }

  testsupport::TempDir home;
  Harness x;
  testsupport::Process program;
};

// strace's count of every call of every thread while the moves run.
long CountSyscalls(Run& run, int moves) {
  testsupport::TempDir dir;
  const std::string out = dir.path() + "/strace.txt";
  testsupport::Process strace({"strace", "-f", "-c", "-o", out, "-p", std::to_string(run.program.pid())});
  std::this_thread::sleep_for(500ms);  // attached
  run.SteadyMoves(moves);
  strace.Signal(SIGINT);
  strace.Wait(5s);
  std::istringstream in(testsupport::ReadFile(out));
  long calls = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" total") == std::string::npos) continue;
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // % time, seconds, usecs/call, calls, [errors,] total
    if (f.size() >= 5) calls = std::atol(f[3].c_str());
  }
  return calls;
}

Figures Measure(Session& s, const std::vector<std::string>& argv, bool latencyOnly) {
  Figures f;
  Run run(s, argv, 10s);
  s.SendSettings();
  run.StepMoves(20, kSampleTimeout, nullptr);  // warm up: page-ins happen now
  run.Rest(500ms);
  f.rssAnonMiB = double(StatusKiB(run.program.pid(), "RssAnon")) / 1024;
  f.rssMiB = double(StatusKiB(run.program.pid(), "VmRSS")) / 1024;

  int missed = 0;
  std::vector<double> latencies = run.StepMoves(kMoves, kSampleTimeout, &missed);
  f.latencyMedian = Percentile(latencies, 0.5);
  f.latency95 = Percentile(latencies, 0.95);
  f.missed = missed;
  if (latencyOnly) return f;

  run.Rest(300ms);
  const pid_t pid = run.program.pid();
  double cpu0 = ClockSeconds(pid);
  long vcs0 = VoluntarySwitches(pid);
  int seen = run.SteadyMoves(kMoves);
  double cpu1 = ClockSeconds(pid);
  long vcs1 = VoluntarySwitches(pid);
  f.cpuMs = (cpu1 - cpu0) * 1000 / kMoves;
  f.wakeUps = double(vcs1 - vcs0) / kMoves;
  f.moved = double(seen) / kMoves;

  run.Rest(300ms);
  f.syscalls = double(CountSyscalls(run, kMoves)) / kMoves;

  // Idle once the animation that motion started has run out, and late enough
  // that GLib's worker thread from the start-up has ended (it lingers 15 s).
  run.Rest(kSettleTime);
  const double cpu2 = ClockSeconds(pid);
  const long vcs2 = VoluntarySwitches(pid);
  std::this_thread::sleep_until(Clock::now() + kIdleTime);
  f.idleCpuMs = (ClockSeconds(pid) - cpu2) * 1000;
  f.idleWakeUps = double(VoluntarySwitches(pid) - vcs2);

  // Typing elsewhere: one key that is not the hot key, at a typist's pace.
  const long vcs3 = VoluntarySwitches(pid);
  for (int i = 0; i < kKeyPresses; ++i) {
    run.x.PressKeys({XK_a});
    std::this_thread::sleep_for(20ms);
  }
  run.Rest(200ms);
  f.keyWakeUps = double(VoluntarySwitches(pid) - vcs3) / kKeyPresses;
  if (!run.program.Running()) Fail("the program exited during the run:\n" + run.program.Output());
  return f;
}

// The instructions of every thread between two dumps, from callgrind's totals.
Figures MeasureInstructions(Session& s, const std::vector<std::string>& argv) {
  testsupport::TempDir temp;
  // $CALLGRIND_KEEP names a folder that keeps the dumps for callgrind_annotate.
  const char* keep = std::getenv("CALLGRIND_KEEP");
  const std::string dir = keep && *keep ? keep : temp.path();
  std::vector<std::string> command = {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + dir + "/cg.out"};
  command.insert(command.end(), argv.begin(), argv.end());
  Run run(s, command, 60s);
  s.SendSettings();
  run.StepMoves(20, 5000ms, nullptr);
  run.Rest(1000ms);
  const std::string pid = std::to_string(run.program.pid());
  testsupport::RunCommand({"callgrind_control", "-z", pid});
  int missed = 0;
  run.StepMoves(kCallgrindMoves, 5000ms, &missed);
  run.Rest(500ms);
  testsupport::RunCommand({"callgrind_control", "-d", pid});
  Figures f;
  f.missed = missed;
  // The dump holds only what ran since the zeroing.
  for (const std::string& name : {dir + "/cg.out.1", dir + "/cg.out"}) {
    std::istringstream in(testsupport::ReadFile(name));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0) {
        f.instructions = std::atof(line.c_str() + line.find(':') + 1) / kCallgrindMoves;
        return f;
      }
  }
  Fail("no callgrind dump in " + dir);
}

double Median(const Program& p, double Figures::*field) {
  std::vector<double> v;
  for (const Figures& f : p.rounds) v.push_back(f.*field);
  return Percentile(v, 0.5);
}

void Print(const std::vector<Program>& programs, bool callgrind, bool latencyOnly) {
  std::printf("\nmedians over %zu round(s), %d moves per measure\n", programs[0].rounds.size(),
              callgrind ? kCallgrindMoves : kMoves);
  for (size_t i = 0; i < programs.size(); ++i) {
    std::printf("  [%zu]", i + 1);
    for (const std::string& a : programs[i].argv) std::printf(" %s", a.c_str());
    std::printf("\n");
  }
  std::printf("%-46s", "measure");
  for (size_t i = 0; i < programs.size(); ++i) std::printf(" %14s[%zu]", "", i + 1);
  std::printf("\n");
  auto row = [&](const char* name, double Figures::*field, const char* format) {
    std::printf("%-46s", name);
    for (const Program& p : programs) {
      char cell[64];
      std::snprintf(cell, sizeof cell, format, Median(p, field));
      std::printf(" %17s", cell);
    }
    std::printf("\n");
  };
  if (callgrind) {
    row("instructions per report (callgrind)", &Figures::instructions, "%.0f");
    row("moves without an overlay move within 5 s", &Figures::missed, "%.0f");
    return;
  }
  row("latency move -> ConfigureNotify, median", &Figures::latencyMedian, "%.3f ms");
  row("latency move -> ConfigureNotify, 95th pct", &Figures::latency95, "%.3f ms");
  row("latency moves without an overlay move in 1 s", &Figures::missed, "%.0f");
  if (latencyOnly) return;
  row("CPU per report at 200/s (CPU clock)", &Figures::cpuMs, "%.4f ms");
  row("voluntary wake-ups per report at 200/s", &Figures::wakeUps, "%.2f");
  row("system calls per report at 200/s (strace)", &Figures::syscalls, "%.2f");
  row("overlay moves per report at 200/s", &Figures::moved, "%.3f");
  row("CPU over 5 idle seconds (2 s after the moves)", &Figures::idleCpuMs, "%.3f ms");
  row("wake-ups over the same 5 idle seconds", &Figures::idleWakeUps, "%.0f");
  row("wake-ups per key press, hot key taken (not it)", &Figures::keyWakeUps, "%.2f");
  row("private memory (RssAnon)", &Figures::rssAnonMiB, "%.2f MiB");
  row("resident memory (VmRSS)", &Figures::rssMiB, "%.2f MiB");
}

int Main(int argc, char** argv) {
  int rounds = 3;
  bool callgrind = false, latencyOnly = false;
  std::vector<Program> programs(1);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (programs.size() == 1 && programs[0].argv.empty() && a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (programs.size() == 1 && programs[0].argv.empty() && a == "--callgrind") {
      callgrind = true;
    } else if (programs.size() == 1 && programs[0].argv.empty() && a == "--latency-only") {
      latencyOnly = true;  // many short rounds tell a latency change from noise
    } else if (a == "--") {
      programs.emplace_back();
    } else {
      programs.back().argv.push_back(a);
    }
  }
  std::erase_if(programs, [](const Program& p) { return p.argv.empty(); });
  if (programs.empty()) Fail("no program given");
  for (const Program& p : programs)
    if (access(p.argv[0].c_str(), X_OK) != 0) Fail("no executable at " + p.argv[0]);

  Session s;
  if (!s.xvfb.ok()) Fail("X11: Xvfb did not start");
  if (!s.bus.ok()) Fail("D-Bus: the private session bus did not start");
  if (callgrind) rounds = 1;
  for (int r = 0; r < rounds; ++r)
    for (Program& p : programs) {
      std::printf("round %d: %s\n", r + 1, p.argv[0].c_str());
      std::fflush(stdout);
      p.rounds.push_back(callgrind ? MeasureInstructions(s, p.argv) : Measure(s, p.argv, latencyOnly));
      const Figures& f = p.rounds.back();
      if (latencyOnly)
        std::printf("  latency %.3f ms\n", f.latencyMedian);
      else if (!callgrind)
        std::printf("  latency %.3f ms, CPU %.4f ms, wake-ups %.2f, system calls %.2f per report; idle %.3f ms, %.0f wake-ups; %.2f wake-ups per key press\n",
                    f.latencyMedian, f.cpuMs, f.wakeUps, f.syscalls, f.idleCpuMs, f.idleWakeUps, f.keyWakeUps);
    }
  Print(programs, callgrind, latencyOnly);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: latency_harness [--rounds N] [--callgrind | --latency-only] AGENT [ARGS...] [-- OTHER [ARGS...]]...\n");
    return 2;
  }
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "latency_harness: %s\n", e.what());
    return 1;
  }
}
