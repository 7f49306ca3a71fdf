// The real agent on a private X server and session bus, with a temporary HOME,
// watched from outside as a user (and the settings pane) would.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "platform/glib/GlibNotifications.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/support/TestSupport.h"

namespace integration {

using namespace std::chrono_literals;

struct Received {
  std::string name, object;
  platform::Dictionary userInfo;
};

struct Geometry {
  int x, y, width, height;
  bool mapped;
};

using WindowManager = testsupport::WindowManager::Kind;

class AgentHarness {
 public:
  explicit AgentHarness(bool compositor = false, WindowManager windowManager = WindowManager::None);
  ~AgentHarness();

  // Success once every piece is up; else which one did not start, and why.
  ::testing::AssertionResult ready() const;
  std::string display() const { return xvfb_.display(); }
  std::string home() const { return home_.path(); }
  std::string busAddress() const { return bus_.address(); }
  std::string PlistPath() const;
  // DISPLAY, HOME and the bus for a process of the test's session (extra wins).
  std::map<std::string, std::string> Environment(const std::map<std::string, std::string>& extra = {}) const;

  // Writes the settings domain before the agent starts.
  void StoreSettings(const platform::Dictionary& record);
  std::optional<platform::Dictionary> StoredSettings() const;

  void StartAgent(const std::map<std::string, std::string>& extraEnv = {});
  // Throws before StartAgent: the test fails there instead of crashing.
  testsupport::Process& agent();

  // What reached the pane's object on the bus, in order.
  const std::vector<Received>& received() const { return received_; }
  int Count(const std::string& name) const;
  bool WaitForCount(const std::string& name, int count, std::chrono::milliseconds timeout = 10s);
  void Post(const std::string& name, const std::string& object, const platform::Dictionary& userInfo = {});
  // Runs the GLib loop that delivers notifications for a while.
  void Pump(std::chrono::milliseconds duration);

  // The agent's overlay window, seen from another X client.
  std::optional<Geometry> AgentWindow() { return FindWindow("Tarnello", true); }
  // A top-level window by its title (override-redirect ones only, or any).
  std::optional<Geometry> FindWindow(const std::string& title, bool overrideRedirectOnly);
  // An application's own window (never override-redirect) by its title.
  std::optional<Geometry> FindAppWindow(const std::string& title);
  bool WaitForWindow(bool mapped, std::chrono::milliseconds timeout = 10s);
  // Waits until owner's window of that title is mapped, found in window; past
  // testsupport::kStartTimeout or once owner exits, why it did not show.
  ::testing::AssertionResult AppWindowShows(const std::string& title, testsupport::Process& owner,
                                            std::optional<Geometry>& window);
  // Moves the pointer with XTest (a warp raises no raw events).
  void MovePointerTo(int x, int y);
  long Pixel(int x, int y) const { return testsupport::ReadRootPixel(display(), x, y); }
  // Waits until the screen shows at (x, y) what `wanted` accepts (a fade, a
  // compositor's late first paint and a busy machine all take their time);
  // past the timeout, why the last pixel read was not it.
  ::testing::AssertionResult PixelBecomes(int x, int y, const std::function<::testing::AssertionResult(long)>& wanted,
                                          std::chrono::milliseconds timeout = 10s);
  // Round trip through the agent's message queue: once the answer to this
  // Handshake arrives, every message posted before it has been handled.
  bool Sync();
  // Ends the X server or the session bus under the running agent.
  void KillXServer() { xvfb_.Kill(); }
  void KillSessionBus() { bus_.Kill(); }
  // Runs xdotool on the private display.
  int Xdotool(const std::vector<std::string>& args);

 private:
  enum class Kind { Any, OverrideRedirect, Managed };
  std::optional<Geometry> Find(const std::string& title, Kind kind);
  bool Connected() const { return x_ && !xcb_connection_has_error(x_); }

  testsupport::Xvfb xvfb_;
  std::unique_ptr<testsupport::Compositor> compositor_;
  testsupport::SessionBus bus_;
  std::unique_ptr<testsupport::WindowManager> windowManager_;
  testsupport::TempDir home_;
  std::unique_ptr<testsupport::Process> agent_;
  std::shared_ptr<platform::GlibNotificationService> client_;
  std::string clientError_;
  std::vector<Received> received_;
  xcb_connection_t* x_ = nullptr;
};

inline platform::Dictionary DefaultRecord() { return fakes::DefaultSettingsRecord(); }

// Channel helpers for 0xRRGGBB pixels.
inline int Red(long p) { return static_cast<int>((p >> 16) & 255); }
inline int Green(long p) { return static_cast<int>((p >> 8) & 255); }
inline int Blue(long p) { return static_cast<int>(p & 255); }

}  // namespace integration
