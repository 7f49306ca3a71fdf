/*
 * Starts the real programs an integration test needs and inspects them from outside. It provides
 * scratch folders, child processes whose stdout and stderr go to log files, and a private X
 * server, compositing manager, window manager and session bus. Each service wraps a Process and
 * polls through WaitUntil until an outside check shows it is up or the child has exited. When a
 * service is not up it stores a readable reason in error_, so callers test ok() instead of
 * catching. Xvfb supplies the display string that the compositor, window manager and pixel readers
 * use, and each X query opens its own xcb connection.
 */
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// MergedEnv reads the parent's environment through this, so a child inherits it before the
// caller's overrides apply.
extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // TMPDIR is used when set; otherwise the folder goes under /tmp.
  std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::string tmpl = base + "/tarnello-test-XXXXXX";
  // mkdtemp rewrites the trailing X's in place, so it needs a writable NUL-terminated buffer
  // rather than the string's own data.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened yields an empty string, which is what Output returns before the
  // child has created its log.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  // Creates the parent folders first, so writing into a folder that does not yet exist still
  // works.
  MakeDirs(fs::path(path).parent_path().string());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool FileExists(const std::string& path) { return fs::exists(path); }

void MakeDirs(const std::string& path) {
  std::error_code ec;
  // A bare file name has an empty parent path, so an empty path is skipped; creation errors are
  // ignored.
  if (!path.empty()) fs::create_directories(path, ec);
}

namespace {
// Parent variables come first and the caller's values replace them by key; the map also sorts and
// de-duplicates. For example, parent DISPLAY=:0 with env {DISPLAY: ":57"} gives DISPLAY=:57, and
// entries without '=' are dropped.
std::vector<std::string> MergedEnv(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

// Follows the shell convention: SIGKILL (9) gives 137. A status that is neither an exit nor a
// signal gives -1.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
}  // namespace

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  // One log folder and counter are shared by every Process for the life of the program; the pid
  // and counter keep the log names apart.
  static TempDir logs;
  static int counter = 0;
  outPath_ = logs.path() + "/proc-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".log";
  // All strings are built before fork, so the child only calls open, dup2 and exec. argv is copied
  // because execvpe needs non-const char pointers.
  std::vector<std::string> envStrings = MergedEnv(env);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& s : argvCopy) args.push_back(s.data());
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // Gives the child its own process group, so the destructor's kill(-pid_) also reaches anything
    // the child starts.
    setpgid(0, 0);
    int fd = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // stdin becomes /dev/null so the child can never block on the test's terminal; stdout and
    // stderr both go to the log.
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    execvpe(args[0], args.data(), envp.data());
    // _exit(127) on a failed exec, so Wait reports 127 as a shell would for a missing command, and
    // the child skips the parent's static destructors, including the shared log folder's removal.
    _exit(127);
  }
}

Process::~Process() {
  if (Running()) {
    // The group kill comes first; the direct kill covers a child that has not yet made its own
    // group. The 2 s wait reaps it.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    Wait(std::chrono::milliseconds(2000));
  }
}

bool Process::Running() {
  // Once reaped, the status is cached and waitpid is never called again for this pid.
  if (status_ || pid_ <= 0) return false;
  int status = 0;
  // WNOHANG returns 0 while the child lives, the pid once it has ended, and -1 on error. An error
  // counts as not running and leaves status_ empty.
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = DecodeStatus(status);
    return false;
  }
  return r == 0;
}

void Process::Signal(int sig) {
  if (Running()) kill(pid_, sig);
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  // Polls every 10 ms. With a zero timeout it checks once and returns nullopt if the child still
  // runs, which is how NotStarted tells "exited" from "too slow".
  auto end = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

std::string Process::Output() const { return ReadFile(outPath_); }

bool Process::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  // Each poll re-reads the whole log, so text written at any time before the deadline is found.
  return WaitUntil([&] { return Output().find(text) != std::string::npos; }, timeout);
}

std::string RunCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                       int* exitStatus) {
  // The whole log is returned, stderr included. If the command is still running after 30 s,
  // exitStatus becomes -1 and the Process destructor kills it.
  Process p(argv, env);
  auto status = p.Wait(std::chrono::seconds(30));
  if (exitStatus) *exitStatus = status.value_or(-1);
  return p.Output();
}

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The condition is tested before the deadline, so a condition already true succeeds even with
    // a zero timeout, and one last test runs after the deadline passes.
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

namespace {
// What a process said, shortened to its end, to follow a failure message.
std::string Said(Process& p) {
  // Drops trailing newlines and spaces and keeps only the last 600 characters behind "...". Empty
  // output adds nothing, so the message never ends in a bare ": ".
  std::string out = p.Output();
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  if (out.size() > 600) out = "..." + out.substr(out.size() - 600);
  return out.empty() ? "" : ": " + out;
}

// Why p did not do what it had to do to be ready: it exited, or it took too long.
std::string NotStarted(Process& p, const std::string& task) {
  // For example, a missing Xvfb gives "exited with status 127 before it could give a display
  // number".
  if (auto status = p.Wait(std::chrono::milliseconds(0)))
    return "exited with status " + std::to_string(*status) + " before it could " + task + Said(p);
  return "did not " + task + " within " + std::to_string(kStartTimeout.count()) + " s" + Said(p);
}
}  // namespace

// The pipe has no close-on-exec flag, so Xvfb inherits the write end and writes the chosen display
// number followed by a newline.
Xvfb::Xvfb() {
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = std::string("Xvfb: pipe failed: ") + std::strerror(errno);
    return;
  }
  // -displayfd picks a free display number and writes it to the pipe.
  std::string fdArg = std::to_string(fds[1]);
  server_ = std::make_unique<Process>(std::vector<std::string>{"Xvfb", "-displayfd", fdArg, "-screen", "0",
                                                               "1280x1024x24", "-noreset", "-nolisten", "tcp"});
  // The parent's copy of the write end is closed, so if Xvfb dies without writing, read returns 0
  // and the loop stops at once instead of waiting out kStartTimeout.
  close(fds[1]);
  std::string number;
  char c;
  fd_set set;
  auto end = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < end) {
    FD_ZERO(&set);
    FD_SET(fds[0], &set);
    timeval tv{0, 100000};
    // The 100 ms select lets the loop recheck the deadline. It reads one byte at a time until the
    // newline: "57\n" gives display_ ":57".
    if (select(fds[0] + 1, &set, nullptr, nullptr, &tv) > 0) {
      ssize_t n = read(fds[0], &c, 1);
      if (n <= 0 || c == '\n') break;
      number.push_back(c);
    }
  }
  close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb " + NotStarted(*server_, "give a display number");
    return;
  }
  display_ = ":" + number;
  int status = 0;
  // Paints the root grey. A failure sets error_, but display_ is kept, so the caller still sees
  // which display it was.
  std::string out = RunCommand({"xsetroot", "-solid", "#808080"}, {{"DISPLAY", display_}}, &status);
  if (status != 0) error_ = "xsetroot failed with status " + std::to_string(status) + " on " + display_ + ": " + out;
}

Xvfb::~Xvfb() = default;

void Xvfb::Kill() {
  // server_ is empty when the pipe could not be made.
  if (!server_) return;
  server_->Signal(SIGKILL);
  server_->Wait(std::chrono::seconds(5));
}

namespace {
bool CompositorRunning(const std::string& display) {
  int screen = 0;
  // A failed connection, for example a server that is not up yet, counts as no compositor.
  xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  // A compositing manager claims the selection _NET_WM_CM_Sn for screen n; any owner other than
  // None means one is running.
  std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.c_str()), nullptr);
  bool owned = false;
  if (atom) {
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    owned = owner && owner->owner != XCB_NONE;
    free(owner);
    free(atom);
  }
  xcb_disconnect(c);
  return owned;
}
}  // namespace

Compositor::Compositor(const std::string& display) {
  std::map<std::string, std::string> env{{"DISPLAY", display}};
  std::string name = "picom";
  // command -v prints picom's path only when it is on PATH; otherwise xcompmgr is started instead.
  if (RunCommand({"sh", "-c", "command -v picom"}).find("picom") != std::string::npos) {
    process_ = std::make_unique<Process>(
        std::vector<std::string>{"picom", "--backend", "xrender", "--no-fading-openclose", "--config", "/dev/null"},
        env);
  } else {
    name = "xcompmgr";
    // After the wait, the selection is checked once more: the wait also ends when the child exits,
    // and only an owned selection clears error_.
    process_ = std::make_unique<Process>(std::vector<std::string>{"xcompmgr"}, env);
  }
  // One that exits (or cannot be run) is not waited for.
  if (!WaitUntil([&] { return CompositorRunning(display) || !process_->Running(); }, kStartTimeout) ||
      !CompositorRunning(display))
    error_ = name + " " + NotStarted(*process_, "start on " + display);
}

Compositor::~Compositor() = default;

namespace {
xcb_atom_t InternAtom(xcb_connection_t* c, const std::string& name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.c_str()), nullptr);
  // A failed reply gives XCB_ATOM_NONE, so later lookups with it find nothing.
  xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(r);
  return atom;
}

xcb_window_t WindowProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
  auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
  xcb_window_t value = XCB_NONE;
  // Only a single 32-bit window value is accepted; a missing property or one of another type
  // leaves XCB_NONE.
  if (r && xcb_get_property_value_length(r) == 4) value = *static_cast<xcb_window_t*>(xcb_get_property_value(r));
  free(r);
  return value;
}

// A window manager owns WM_Sn, and its check window names itself (a stale
// property left by an earlier one would not).
bool WindowManagerRunning(const std::string& display) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
  bool running = false;
  if (!xcb_connection_has_error(c)) {
    // The root of the first screen is used for the check; the WM_S selection uses the screen
    // number that xcb_connect reported.
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* owner = xcb_get_selection_owner_reply(
        c, xcb_get_selection_owner(c, InternAtom(c, "WM_S" + std::to_string(screen))), nullptr);
    const xcb_atom_t check = InternAtom(c, "_NET_SUPPORTING_WM_CHECK");
    const xcb_window_t w = WindowProperty(c, root, check);
    // Needs both an owner for WM_Sn and a check window whose own _NET_SUPPORTING_WM_CHECK points
    // back to itself.
    running = owner && owner->owner != XCB_NONE && w != XCB_NONE && WindowProperty(c, w, check) == w;
    free(owner);
  }
  xcb_disconnect(c);
  return running;
}
}  // namespace

WindowManager::WindowManager(Kind kind, const std::string& display, const std::string& busAddress) {
  // Kind::None starts nothing and leaves error_ empty, so ok() is true with no window manager.
  if (kind == Kind::None) return;
  const std::string runtime = home_.path() + "/run";
  MakeDirs(runtime);
  // The runtime folder is made private (0700), as XDG_RUNTIME_DIR is meant to be.
  chmod(runtime.c_str(), 0700);
  // Its own HOME and runtime folder, settings in memory: nothing of the
  // user's desktop, and nothing left behind.
  std::map<std::string, std::string> env{{"DISPLAY", display},
                                         {"HOME", home_.path()},
                                         {"XDG_RUNTIME_DIR", runtime},
                                         {"XDG_CONFIG_HOME", home_.path() + "/config"},
                                         {"DBUS_SESSION_BUS_ADDRESS", busAddress},
                                         {"GSETTINGS_BACKEND", "memory"},
                                         {"NO_AT_BRIDGE", "1"}};
  const std::string name = kind == Kind::Mutter ? "mutter" : "openbox";
  std::vector<std::string> argv = {"openbox", "--sm-disable"};
  // mutter gets --x11 and --replace so it runs on the X display and takes over any manager already
  // there. Openbox gets the same environment, including busAddress.
  if (kind == Kind::Mutter) argv = {"mutter", "--x11", "--replace", "--sm-disable"};
  process_ = std::make_unique<Process>(argv, env);
  if (!WaitUntil([&] { return WindowManagerRunning(display) || !process_->Running(); }, kStartTimeout) ||
      !WindowManagerRunning(display))
    error_ = name + " " + NotStarted(*process_, "start on " + display);
}

WindowManager::~WindowManager() = default;

SessionBus::SessionBus() {
  // --print-address=1 writes the address to stdout, which shares the log file with stderr.
  daemon_ = std::make_unique<Process>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"});
  // The address is the line with the bus's guid; its warnings share the file.
  auto address = [&] {
    std::istringstream out(daemon_->Output());
    // A last line without its newline sets eof and is skipped, so a partly written address is
    // never taken.
    for (std::string line; std::getline(out, line) && !out.eof();)
      if (line.find("guid=") != std::string::npos) return line;
    return std::string();
  };
  // The result is not used directly: the address is read once more afterwards, and an empty one
  // becomes the error.
  WaitUntil([&] { return !address().empty() || !daemon_->Running(); }, kStartTimeout);
  address_ = address();
  if (address_.empty()) error_ = "dbus-daemon " + NotStarted(*daemon_, "give its address");
}

SessionBus::~SessionBus() = default;

void SessionBus::Kill() {
  // daemon_ is always set by the constructor.
  daemon_->Signal(SIGKILL);
  daemon_->Wait(std::chrono::seconds(5));
}

long ReadRootPixel(const std::string& display, int x, int y) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &screenNumber);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return -1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  long result = -1;
  // Reads a 1×1 image of the root in Z format; the 4-byte check means a 32-bit pixel arrived.
  auto* img = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, x, y, 1, 1, 0xFFFFFFFF), nullptr);
  if (img && xcb_get_image_data_length(img) >= 4) {
    uint8_t* d = xcb_get_image_data(img);
    // Bytes 2, 1 and 0 become the high, middle and low bytes of the result; the fourth byte is
    // ignored.
    result = (long(d[2]) << 16) | (long(d[1]) << 8) | d[0];
  }
  free(img);
  xcb_disconnect(c);
  return result;
}

std::string ReadRootImage(const std::string& display, int x, int y, int width, int height) {
  // Coordinates are narrowed to the protocol's 16-bit fields. The raw bytes are returned, so two
  // reads of the same rectangle can be compared whole.
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  std::string result;
  if (!xcb_connection_has_error(c)) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* img = xcb_get_image_reply(c,
                                    xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(x), int16_t(y),
                                                  uint16_t(width), uint16_t(height), 0xFFFFFFFF),
                                    nullptr);
    if (img) result.assign(reinterpret_cast<char*>(xcb_get_image_data(img)), xcb_get_image_data_length(img));
    free(img);
  }
  xcb_disconnect(c);
  return result;
}

std::string AgentPath() {
#ifdef TARNELLO_AGENT_PATH
  return TARNELLO_AGENT_PATH;
#else
  return "";
#endif
}

FolderLockHolder::FolderLockHolder(const std::string& folder)
    : process_(std::vector<std::string>{"flock", folder, "sleep", "600"}) {
  held_ = WaitUntil(
      [&] {
        int status = -1;
        // flock -n fails at once while another process holds the lock, so a nonzero status means
        // the child has it; held_ stays false after 10 s without that.
        RunCommand({"flock", "-n", folder, "true"}, {}, &status);
        return status != 0;
      },
      std::chrono::seconds(10));
}

}  // namespace testsupport
