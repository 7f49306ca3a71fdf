// Helpers for integration tests: temporary folders, child processes, a private
// X server, compositing manager and session bus per test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under $TMPDIR, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
void MakeDirs(const std::string& path);

// A child process with its own environment (the parent's, overridden by env).
// Its output goes to a file that output() reads. Killed on destruction.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool Running();
  void Signal(int sig);
  // Waits for the exit; the exit status (128+signal when killed), or none on timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // stdout and stderr so far.
  std::string Output() const;
  // Waits until Output() contains text.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string outPath_;
};

// Another process keeping a folder locked (flock(1) on it) while one lives.
class FolderLockHolder {
 public:
  explicit FolderLockHolder(const std::string& folder);
  // Whether the lock was taken.
  bool Held() const { return held_; }

 private:
  Process process_;
  bool held_ = false;
};

// Runs a command to its end and returns its stdout (empty on failure).
std::string RunCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                       int* exitStatus = nullptr);

// How long a harness piece (X server, compositor, bus) may take to start: a
// loaded machine needs seconds, and the wait ends as soon as it is up.
inline constexpr std::chrono::seconds kStartTimeout{30};

// A private Xvfb on a free display number, 1280x1024x24, root painted #808080.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  const std::string& display() const { return display_; }  // ":N"
  bool ok() const { return error_.empty(); }
  // Why it is not ok, for a test's failure message.
  const std::string& error() const { return error_; }
  // Kills the server under its clients, as a crash or a session's end does.
  void Kill();

 private:
  std::unique_ptr<Process> server_;
  std::string display_;
  std::string error_;
};

// A compositing manager on the display (picom with the xrender backend, or
// xcompmgr); waits until it owns _NET_WM_CM_S0.
class Compositor {
 public:
  explicit Compositor(const std::string& display);
  ~Compositor();
  bool ok() const { return error_.empty(); }
  // Why it is not ok, e.g. "picom did not start on :57 within 30 s".
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<Process> process_;
  std::string error_;
};

// A window manager on the display, as a desktop runs one: openbox, or mutter
// (GNOME's, which replays a key that follows Super past other clients'
// grabs). Waits until it owns WM_S0 and names its check window on the root.
class WindowManager {
 public:
  enum class Kind { None, Openbox, Mutter };
  // mutter wants the session bus (busAddress) and a runtime folder of its own.
  WindowManager(Kind kind, const std::string& display, const std::string& busAddress);
  ~WindowManager();
  bool ok() const { return error_.empty(); }
  // Why it is not ok, e.g. "mutter did not start on :57 within 30 s".
  const std::string& error() const { return error_; }

 private:
  TempDir home_;
  std::unique_ptr<Process> process_;
  std::string error_;
};

// A private session bus (dbus-daemon --session); address() is for
// DBUS_SESSION_BUS_ADDRESS.
class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  const std::string& address() const { return address_; }
  bool ok() const { return error_.empty(); }
  // Why it is not ok, for a test's failure message.
  const std::string& error() const { return error_; }
  // Kills the daemon under its clients.
  void Kill();

 private:
  std::unique_ptr<Process> daemon_;
  std::string address_;
  std::string error_;
};

// Root-window pixel as the screen shows it: 0xRRGGBB, or -1 on failure.
long ReadRootPixel(const std::string& display, int x, int y);

// A rectangle of the screen as raw 32-bit pixels, for telling whether it changed
// (empty on failure).
std::string ReadRootImage(const std::string& display, int x, int y, int width, int height);

// Polls cond every 20 ms until true or the timeout passes.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout);

// Path of the built agent executable (set by CMake as TARNELLO_AGENT_PATH).
std::string AgentPath();

}  // namespace testsupport
