/*
 * Runs the real agent against a private Xvfb display, a private session bus and a temporary HOME,
 * and observes it from outside. The constructor brings up the display, then the optional
 * compositor and window manager, then a bus client that listens for the Handshake,
 * UpdateCheckResponse and AgentUpdatedSettings notifications, and finally its own X connection;
 * any step that fails stops the rest, and ready() reports it. Notifications pile up in received_
 * only while Pump, WaitForCount or Sync iterate the default GLib context. Window lookups walk the
 * root's children over the harness's X connection, and pixels are read through testsupport.
 */
#include "tests/integration/AgentHarness.h"

#include <glib.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/plist/PlistPreferences.h"
#include "shared/Identifiers.h"

namespace integration {

namespace {
const std::string kDomain(tarnello::kDomain);
const std::string kPane(tarnello::kPrefPaneBundleIdentifier);
}  // namespace

AgentHarness::AgentHarness(bool compositor, WindowManager windowManager) {
  // Returning early leaves client_ and x_ null, so ready() fails and Post and MovePointerTo report
  // failures instead of touching them.
  if (!xvfb_.ok() || !bus_.ok()) return;
  if (compositor) compositor_ = std::make_unique<testsupport::Compositor>(xvfb_.display());
  if (windowManager != WindowManager::None)
    windowManager_ = std::make_unique<testsupport::WindowManager>(windowManager, xvfb_.display(), bus_.address());
  client_ = platform::GlibNotificationService::Connect(&clientError_, bus_.address());
  if (!client_) return;
  for (std::string_view name :
       {tarnello::notification::kHandshake, tarnello::notification::kUpdateCheckResponse,
        tarnello::notification::kAgentUpdatedSettings})
    client_->Add(std::string(name), kPane, 0,
                 [this](const std::string& n, const std::string& o, const platform::Dictionary& info) {
                   // The callback appends in arrival order, and received() and Count() read this
                   // vector.
                   received_.push_back({n, o, info});
                 });
  x_ = xcb_connect(xvfb_.display().c_str(), nullptr);
}

// Members are destroyed after this body in reverse declaration order, so the agent's Process goes
// before home_, the window manager, the bus and Xvfb.
AgentHarness::~AgentHarness() {
  if (agent_) {
    agent_->Signal(SIGTERM);
    agent_->Wait(5s);
  }
  if (x_) xcb_disconnect(x_);
}

::testing::AssertionResult AgentHarness::ready() const {
  auto notReady = [] { return ::testing::AssertionFailure() << "the harness is not ready: "; };
  // Checks run in start-up order, so the message names the first piece that failed.
  if (!xvfb_.ok()) return notReady() << xvfb_.error();
  if (!bus_.ok()) return notReady() << bus_.error();
  if (compositor_ && !compositor_->ok()) return notReady() << compositor_->error();
  if (windowManager_ && !windowManager_->ok()) return notReady() << windowManager_->error();
  if (!client_) return notReady() << "the test's bus connection failed: " << clientError_;
  if (!Connected()) return notReady() << "the test cannot connect to the X server on " << xvfb_.display();
  return ::testing::AssertionSuccess();
}

// Throwing a logic_error makes gtest fail the test at this point instead of dereferencing a null
// pointer.
testsupport::Process& AgentHarness::agent() {
  if (!agent_) throw std::logic_error("the agent was not started");
  return *agent_;
}

// With home /tmp/h this is /tmp/h/Library/Preferences/ followed by the domain and ".plist".
std::string AgentHarness::PlistPath() const { return home_.path() + "/Library/Preferences/" + kDomain + ".plist"; }

void AgentHarness::StoreSettings(const platform::Dictionary& record) {
  // Writes through the same plist backend the agent reads, rooted at the temporary HOME.
  platform::MakePlistPreferences(home_.path())->SetPersistentDomain(kDomain, record);
}

std::optional<platform::Dictionary> AgentHarness::StoredSettings() const {
  return platform::MakePlistPreferences(home_.path())->CopyPersistentDomain(kDomain);
}

std::map<std::string, std::string> AgentHarness::Environment(const std::map<std::string, std::string>& extra) const {
  std::map<std::string, std::string> env = {
      {"DISPLAY", xvfb_.display()}, {"HOME", home_.path()}, {"DBUS_SESSION_BUS_ADDRESS", bus_.address()}};
  // Entries in extra replace the defaults: {"HOME", "/x"} overrides the temporary HOME.
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

void AgentHarness::StartAgent(const std::map<std::string, std::string>& extraEnv) {
  // Calling this again replaces agent_ with a new process.
  agent_ = std::make_unique<testsupport::Process>(std::vector<std::string>{testsupport::AgentPath()},
                                                  Environment(extraEnv));
}

int AgentHarness::Count(const std::string& name) const {
  int n = 0;
  // Each matching name adds the bool as 1.
  for (const auto& r : received_) n += r.name == name;
  return n;
}

void AgentHarness::Pump(std::chrono::milliseconds duration) {
  auto end = std::chrono::steady_clock::now() + duration;
  // A do-while gives at least one drain even for a zero duration; each pass dispatches every
  // pending event without blocking, then sleeps 5 ms.
  do {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < end);
}

bool AgentHarness::WaitForCount(const std::string& name, int count, std::chrono::milliseconds timeout) {
  return testsupport::WaitUntil(
      [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        // Pending events are dispatched on every poll so that new notifications reach received_
        // before the count is checked.
        return Count(name) >= count;
      },
      timeout);
}

void AgentHarness::Post(const std::string& name, const std::string& object, const platform::Dictionary& userInfo) {
  if (!client_) {
    // With no bus client, the test gets a failure explaining why, and nothing is sent.
    ADD_FAILURE() << "cannot post " << name << ": " << ready().message();
    return;
  }
  client_->Post(name, object, userInfo, true);
}

std::optional<Geometry> AgentHarness::FindWindow(const std::string& title, bool overrideRedirectOnly) {
  return Find(title, overrideRedirectOnly ? Kind::OverrideRedirect : Kind::Any);
}

std::optional<Geometry> AgentHarness::FindAppWindow(const std::string& title) { return Find(title, Kind::Managed); }

std::optional<Geometry> AgentHarness::Find(const std::string& title, Kind kind) {
  if (!Connected()) return std::nullopt;
  // Only the first screen's root is searched.
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
  auto* tree = xcb_query_tree_reply(x_, xcb_query_tree(x_, screen->root), nullptr);
  if (!tree) return std::nullopt;
  std::optional<Geometry> found;
  xcb_window_t* children = xcb_query_tree_children(tree);
  // Query-tree children come bottom to top, so the lowest matching top-level window wins, and the
  // loop stops at the first match.
  for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
    auto* name = xcb_get_property_reply(
        x_, xcb_get_property(x_, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 64), nullptr);
    bool match = name && xcb_get_property_value_length(name) == static_cast<int>(title.size()) &&
                 std::memcmp(xcb_get_property_value(name), title.data(), title.size()) == 0;
    free(name);
    if (!match) continue;
    auto* attrs = xcb_get_window_attributes_reply(x_, xcb_get_window_attributes(x_, children[i]), nullptr);
    auto* geo = xcb_get_geometry_reply(x_, xcb_get_geometry(x_, children[i]), nullptr);
    // For Managed the window must not be override-redirect; for OverrideRedirect it must be; Any
    // ignores the flag.
    bool kindMatches = kind == Kind::Any || (kind == Kind::OverrideRedirect) == bool(attrs && attrs->override_redirect);
    if (attrs && geo && kindMatches)
      found = Geometry{geo->x, geo->y, geo->width, geo->height, attrs->map_state == XCB_MAP_STATE_VIEWABLE};
    free(attrs);
    free(geo);
  }
  free(tree);
  return found;
}

bool AgentHarness::WaitForWindow(bool mapped, std::chrono::milliseconds timeout) {
  return testsupport::WaitUntil(
      [&] {
        auto w = AgentWindow();
        // When waiting for unmapped, a window that is absent also satisfies the wait.
        return mapped ? (w && w->mapped) : (!w || !w->mapped);
      },
      timeout);
}

::testing::AssertionResult AgentHarness::AppWindowShows(const std::string& title, testsupport::Process& owner,
                                                       std::optional<Geometry>& window) {
  // The WaitUntil result is ignored; the checks below decide, and the wait stops early once owner
  // exits.
  testsupport::WaitUntil(
      [&] {
        window = FindAppWindow(title);
        return (window && window->mapped) || !owner.Running();
      },
      testsupport::kStartTimeout);
  if (window && window->mapped) return ::testing::AssertionSuccess();
  if (!owner.Running())
    return ::testing::AssertionFailure() << "the window " << title << " never showed: its program exited: "
                                         << owner.Output();
  return ::testing::AssertionFailure() << "the window " << title << " did not show within "
                                       << testsupport::kStartTimeout.count() << " s: " << owner.Output();
}

void AgentHarness::MovePointerTo(int x, int y) {
  if (!Connected()) {
    ADD_FAILURE() << "cannot move the pointer: " << ready().message();
    return;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
  // Absolute XTest motion raises raw events, unlike a warp.
  xcb_test_fake_input(x_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), 0);
  xcb_flush(x_);
  // A get-input-focus round trip returns only after the server has processed the fake motion.
  free(xcb_get_input_focus_reply(x_, xcb_get_input_focus(x_), nullptr));
}

int AgentHarness::Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  int status = -1;
  // Only DISPLAY is passed; status stays -1 unless RunCommand stores one.
  testsupport::RunCommand(argv, {{"DISPLAY", xvfb_.display()}}, &status);
  return status;
}

}  // namespace integration

namespace integration {

::testing::AssertionResult AgentHarness::PixelBecomes(int x, int y,
                                                     const std::function<::testing::AssertionResult(long)>& wanted,
                                                     std::chrono::milliseconds timeout) {
  long last = -1;
  // last keeps the most recent reading, so the failure message describes the final pixel seen.
  if (testsupport::WaitUntil([&] { return bool(wanted(last = Pixel(x, y))); }, timeout))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "at (" << x << "," << y << ") " << wanted(last).message();
}

bool AgentHarness::Sync() {
  int before = Count(std::string(tarnello::notification::kHandshake));
  // Sent to the agent's object; its reply comes back to the pane as one more Handshake.
  Post(std::string(tarnello::notification::kHandshake), std::string(tarnello::kAgentBundleIdentifier));
  return WaitForCount(std::string(tarnello::notification::kHandshake), before + 1);
}

}  // namespace integration
