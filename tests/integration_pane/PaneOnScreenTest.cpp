// The settings window as a user meets it: the real preferences-host with the
// real pane and the agent it starts, on a private X server and session bus,
// driven with real clicks and keys and checked on screen and on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QString>
#include <csignal>
#include <filesystem>
#include <thread>

#include "platform/plist/PlistPreferences.h"
#include "shared/Identifiers.h"
#include "tests/backends/curl/LoopbackServer.h"
#include "tests/integration/AgentHarness.h"
#include "tests/integration_pane/PaneMirror.h"

namespace integration {
namespace {

namespace n = tarnello::notification;
// Both paths come from build-time macros. The host is run with the pane bundle path as its only
// argument.
const std::string kHost = TARNELLO_HOST_PATH;
const std::string kPane = TARNELLO_PANE_BUNDLE;
const std::string kAgentName(tarnello::kAgentBundleIdentifier);
// Well clear of the window at the origin.
constexpr int kAwayX = 900, kAwayY = 700;
// BlueRingAt requires the ring's centre pixel to equal this root grey exactly. A disc, which is
// blue at its centre, fails that check where a ring passes it.
constexpr long kGrey = 0x808080;

// Built on first use, so the QApplication made in main already exists. Every test shares it, so
// any SetText must be undone before the test goes on.
panetest::PaneMirror& Mirror() {
  // Outlives the tests and is never destroyed after the QApplication.
  static auto* mirror = new panetest::PaneMirror(QString::fromStdString(kPane + "/Contents/Resources"));
  return *mirror;
}

// 50 % blue over the grey root.
bool IsBlue(long p) { return p >= 0 && Blue(p) > Red(p) + 80 && std::abs(Red(p) - Green(p)) < 12; }

class PaneOnScreen : public ::testing::Test {
 protected:
  // Each call replaces the harness. TearDown does nothing unless one was made.
  AgentHarness& Harness(bool compositor) {
    h_ = std::make_unique<AgentHarness>(compositor);
    return *h_;
  }

  // Stops the host first, then the process that owned the agent's bus name when TearDown began. It
  // waits up to 5 s for that name to leave the bus, so no agent is left running.
  void TearDown() override {
    if (!h_) return;
    auto pid = AgentPid();
    if (host_) {
      host_->Signal(SIGTERM);
      host_->Wait(5s);
    }
    if (pid) {
      kill(*pid, SIGTERM);
      testsupport::WaitUntil([&] { return !AgentPid(); }, 5s);
    }
  }

  // The host gets the harness environment plus extra, forced to the xcb platform so it draws on
  // the X server rather than the offscreen platform this process uses. Its config directory sits
  // under the harness home.
  std::unique_ptr<testsupport::Process> RunHost(const std::map<std::string, std::string>& extra = {}) {
    auto env = h_->Environment(extra);
    env["QT_QPA_PLATFORM"] = "xcb";
    env["XDG_CONFIG_HOME"] = h_->home() + "/.config";
    return std::make_unique<testsupport::Process>(std::vector<std::string>{kHost, kPane}, env);
  }

  // Starts the host and waits for its window, laid out as the mirror is.
  void StartHost(const std::map<std::string, std::string>& extra = {}) {
    // A fatal assertion here returns only from StartHost. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE or check HasFatalFailure.
    ASSERT_TRUE(h_) << "no harness";
    ASSERT_TRUE(h_->ready());
    ASSERT_TRUE(Mirror().ok()) << Mirror().error().toStdString();
    host_ = RunHost(extra);
    ASSERT_TRUE(WaitForHostWindow());
    // Every click point comes from the mirror, so a size mismatch would make clicks miss their
    // controls. The test stops here instead of clicking blind.
    ASSERT_EQ(window_->width, Mirror().size().width()) << "the mirrored form does not match the real window";
    ASSERT_EQ(window_->height, Mirror().size().height()) << "the mirrored form does not match the real window";
  }

  ::testing::AssertionResult WaitForHostWindow() { return h_->AppWindowShows("Tarnello", *host_, window_); }

  // The process that owns the agent's bus name.
  std::optional<pid_t> AgentPid() {
    std::string out = testsupport::RunCommand(
        {"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
         "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", kAgentName},
        {{"DBUS_SESSION_BUS_ADDRESS", h_->busAddress()}});
    // Takes the number after "uint32 ": the 7 skips that text, and stol reads the digits and stops
    // at the first character after them. A reply without it, as when no one owns the name, gives
    // nullopt.
    auto at = out.find("uint32 ");
    if (at == std::string::npos) return std::nullopt;
    return static_cast<pid_t>(std::stol(out.substr(at + 7)));
  }

  // Mirror points are window-relative. For example, (10, 20) in a window whose top-left is at
  // (100, 50) becomes (110, 70) on the root.
  QPoint OnScreen(QPoint p) const { return p + QPoint(window_->x, window_->y); }

  [[nodiscard]] ::testing::AssertionResult Click(const char* control) {
    // Rect is empty when the mirror has no such control, so this reports the name instead of
    // clicking a meaningless point.
    if (Mirror().Rect(control).isEmpty()) return ::testing::AssertionFailure() << "the form has no " << control;
    QPoint p = OnScreen(Mirror().ClickPoint(control));
    int status = h_->Xdotool({"mousemove", std::to_string(p.x()), std::to_string(p.y()), "click", "1"});
    if (status != 0) return ::testing::AssertionFailure() << "xdotool could not click " << control << ": " << status;
    return ::testing::AssertionSuccess();
  }

  // Clicks until cond holds: a cell ignores clicks until the agent has
  // answered the pane, and nothing on screen says when that happened.
  [[nodiscard]] ::testing::AssertionResult ClickUntil(const char* control, const std::function<bool()>& cond) {
    // Clicks at most 3 times, waiting up to 3 s for cond after each click. A failed click ends the
    // loop at once with Click's own message.
    for (int i = 0; i < 3; ++i) {
      if (auto clicked = Click(control); !clicked) return clicked;
      if (testsupport::WaitUntil(cond, 3s)) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "3 clicks on " << control << " did not have their effect";
  }

  QRect OnScreen(const char* control) const { return Mirror().Rect(control).translated(window_->x, window_->y); }

  std::string Look(const QRect& r) const {
    return testsupport::ReadRootImage(h_->display(), r.x(), r.y(), r.width(), r.height());
  }

  // Waits until a part of the screen looks other than before (any look when
  // before is empty) and has stopped changing.
  bool WaitForSettledLook(const QRect& r, const std::string& before = {}) {
    // same counts how many consecutive reads, 30 ms apart, matched the one before. Reaching 3
    // takes four equal looks in a row, and the look must also differ from before.
    std::string last;
    int same = 0;
    return testsupport::WaitUntil(
        [&] {
          std::this_thread::sleep_for(30ms);
          std::string now = Look(r);
          same = now == last ? same + 1 : 0;
          last = now;
          return now != before && same >= 3;
        },
        5s);
  }

  bool WaitForStored(const char* key, int value) {
    return testsupport::WaitUntil(
        [&] {
          auto stored = h_->StoredSettings();
          // count is checked before at, because at throws on a missing key. A missing record or
          // key simply keeps the wait going.
          return stored && stored->count(key) && stored->at(key) == platform::Value(value);
        },
        5s);
  }

  // Whether a blue ring (grey in the middle, blue on its band) settles at x, y.
  bool BlueRingAt(int x, int y) {
    return testsupport::WaitUntil(
        [&] {
          // Waits for the 61-pixel row centred on x to settle. It then needs the centre pixel to
          // be exactly grey and some pixel 4 to 30 px to its right to be blue. The settle result
          // is ignored, so a still-moving row is judged anyway and retried until 5 s.
          WaitForSettledLook(QRect(x - 30, y, 61, 1));
          if (h_->Pixel(x, y) != kGrey) return false;
          for (int dx = 4; dx <= 30; ++dx)
            if (IsBlue(h_->Pixel(x + dx, y))) return true;
          return false;
        },
        5s);
  }

  std::unique_ptr<AgentHarness> h_;
  std::unique_ptr<testsupport::Process> host_;
  std::optional<Geometry> window_;
};

TEST_F(PaneOnScreen, TheWindowOpensAndTheAgentItStartsTakesTheOnOffCells) {
  auto& h = Harness(/*compositor=*/true);
  h.MovePointerTo(kAwayX, kAwayY);
  ASSERT_NO_FATAL_FAILURE(StartHost());
  std::optional<pid_t> agent;
  // The agent shows up on the bus only after the host starts it, which may take up to 10 s.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return (agent = AgentPid()).has_value(); }, 10s)) << host_->Output();
  // The one inside the pane bundle, not some other build of it.
  std::error_code ec;
  // rfind(prefix, 0) == 0 is a prefix test. canonical resolves links in kPane so that it compares
  // with the real path that /proc/<pid>/exe gives.
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(*agent) + "/exe", ec).string();
  EXPECT_EQ(exe.rfind(std::filesystem::canonical(kPane).string() + "/Contents/Resources/TarnelloAgent.app/", 0), 0u)
      << exe;
  ASSERT_TRUE(h.WaitForWindow(true));

  // Passes once the agent's window is gone or unmapped.
  ASSERT_TRUE(ClickUntil("statusOffRadio", [&] {
    auto w = h.AgentWindow();
    return !w || !w->mapped;
  }))
      << "the Off cell never switched the highlight off";
  EXPECT_TRUE(WaitForStored("status", tarnello::kStatusOff));
}

TEST_F(PaneOnScreen, AnAvailableUpdateOpensItsPageInTheBrowser) {
  // The proxy answers every request with this body. The end of the test expects the download
  // address in it to be the one xdg-open receives.
  const std::string body = "1<seperator>2<seperator>1.2.0<seperator>http://example.org/dl<seperator>notes";
  curltest::LoopbackServer proxy(
      [&](const std::string&) { return curltest::Response{curltest::HttpResponse(200, "OK", {}, body)}; });
  auto& h = Harness(/*compositor=*/false);
  testsupport::TempDir bin;
  const std::string record = bin.path() + "/opened";
  // The fake xdg-open writes its arguments under a temporary name and then renames the file, so
  // the FileExists wait never reads a half-written file.
  testsupport::WriteFile(bin.path() + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + ".new' && mv '" +
                                                       record + ".new' '" + record + "'\n");
  chmod((bin.path() + "/xdg-open").c_str(), 0755);
  // http_proxy routes HTTP through the loopback server, and an empty no_proxy overrides any
  // inherited exclusions. PATH puts the fake xdg-open ahead of any real one.
  ASSERT_NO_FATAL_FAILURE(StartHost({{"http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port())},
                                     {"no_proxy", ""},
                                     {"PATH", bin.path() + ":" + std::getenv("PATH")}}));
  // The agent listens once it has answered the pane.
  ASSERT_TRUE(h.WaitForCount(std::string(n::kHandshake), 1)) << host_->Output();

  QPoint button = OnScreen(Mirror().ClickPoint("checkForUpdateButton"));
  // The pointer rests on the button before the first look, so its hover state is already in
  // before. The later change then comes from the new title, not from hovering.
  ASSERT_EQ(h.Xdotool({"mousemove", std::to_string(button.x()), std::to_string(button.y())}), 0);
  std::string before = Look(OnScreen("checkForUpdateButton"));
  ASSERT_TRUE(Click("checkForUpdateButton"));
  ASSERT_TRUE(h.WaitForCount(std::string(n::kUpdateCheckResponse), 1)) << host_->Output();
  EXPECT_EQ(proxy.RequestCount(), 1u);
  // The same button, now titled for the download.
  ASSERT_TRUE(WaitForSettledLook(OnScreen("checkForUpdateButton"), before));
  // The real button now carries the download title. The mirror takes the same title so the click
  // point matches the button as it is now laid out.
  Mirror().SetText("checkForUpdateButton", "Get Update");
  auto clicked = Click("checkForUpdateButton");
  // The mirror is shared by every test: its title goes back first.
  Mirror().SetText("checkForUpdateButton", "Check For Update");
  ASSERT_TRUE(clicked);

  ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::FileExists(record); }, 5s)) << host_->Output();
  EXPECT_EQ(testsupport::ReadFile(record), "http://example.org/dl\n");
  // Still one request, because opening the page goes to xdg-open and makes no request through the
  // proxy.
  EXPECT_EQ(proxy.RequestCount(), 1u);
}

TEST_F(PaneOnScreen, WhatTheUserSetsReachesTheScreenTheDiskAndBack) {
  auto& h = Harness(/*compositor=*/true);
  h.MovePointerTo(kAwayX, kAwayY);
  ASSERT_NO_FATAL_FAILURE(StartHost());
  ASSERT_TRUE(h.WaitForCount(std::string(n::kHandshake), 1)) << host_->Output();
  ASSERT_TRUE(h.WaitForWindow(true));

  // A disc.
  ASSERT_TRUE(ClickUntil("shapeDiscRadio", [&] { return WaitForStored("shape", 0); }));
  // Blue, typed into the colour dialog.
  ASSERT_TRUE(Click("appearanceSolidColorWell"));
  auto dialogOpen = [&](bool open) {
    return testsupport::WaitUntil(
        [&] {
          auto d = h.FindAppWindow("Colour");
          return open == (d && d->mapped);
        },
        5s);
  };
  ASSERT_TRUE(dialogOpen(true));
  // alt+h moves to the field that takes the hex value. ctrl+a selects its text so the typed value
  // replaces it, and Return accepts the dialog.
  ASSERT_EQ(h.Xdotool({"key", "alt+h"}), 0);
  ASSERT_EQ(h.Xdotool({"key", "ctrl+a"}), 0);
  ASSERT_EQ(h.Xdotool({"type", "#0000ff"}), 0);
  ASSERT_EQ(h.Xdotool({"key", "Return"}), 0);
  ASSERT_TRUE(dialogOpen(false));
  ASSERT_TRUE(WaitForStored("colorBlue", 255));
  h.MovePointerTo(kAwayX, kAwayY);
  // The shape is drawn at the pointer, so for a disc both the pointer's pixel and the one 8 px to
  // its right are blue. A ring would leave the centre grey.
  EXPECT_TRUE(h.PixelBecomes(kAwayX, kAwayY, [](long p) {
    return IsBlue(p) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << std::hex << p << " is not blue";
  }));
  EXPECT_TRUE(IsBlue(h.Pixel(kAwayX + 8, kAwayY))) << "not a disc";

  // Off.
  ASSERT_TRUE(Click("statusOffRadio"));
  EXPECT_TRUE(h.WaitForWindow(false, 5s));
  ASSERT_TRUE(WaitForStored("status", tarnello::kStatusOff));

  // The hot key in the agent switches it on and the pane's form follows.
  h.MovePointerTo(kAwayX, kAwayY);
  // Looked at before the key is pressed, so the settled-look wait can tell when the pane's form
  // reloads.
  std::string statusBefore = Look(OnScreen("statusButtonMatrix"));
  ASSERT_EQ(h.Xdotool({"key", "super+F12"}), 0);
  ASSERT_TRUE(h.WaitForCount(std::string(n::kAgentUpdatedSettings), 1)) << host_->Output();
  EXPECT_TRUE(WaitForSettledLook(OnScreen("statusButtonMatrix"), statusBefore)) << "the form did not reload";
  // A pane still showing Off would store Off with the ring.
  ASSERT_TRUE(Click("shapeRingRadio"));
  ASSERT_TRUE(WaitForStored("shape", 1));
  auto ring = h.StoredSettings();
  ASSERT_TRUE(ring);
  EXPECT_EQ(ring->at("status"), platform::Value(tarnello::kStatusOn));
  ASSERT_TRUE(h.WaitForWindow(true, 5s));
  h.MovePointerTo(kAwayX, kAwayY);
  EXPECT_TRUE(BlueRingAt(kAwayX, kAwayY));

  // Quitting keeps the last settings on disk.
  host_->Signal(SIGTERM);
  auto status = host_->Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << host_->Output();
  auto stored = h.StoredSettings();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("shape"), platform::Value(1));
  EXPECT_EQ(stored->at("status"), platform::Value(tarnello::kStatusOn));
  EXPECT_EQ(stored->at("colorRed"), platform::Value(0));
  EXPECT_EQ(stored->at("colorGreen"), platform::Value(0));
  EXPECT_EQ(stored->at("colorBlue"), platform::Value(255));

  // A fresh agent shows them.
  auto pid = AgentPid();
  ASSERT_TRUE(pid);
  // Killing the agent unmaps its window. The agent the harness starts next can only take the shape
  // and colour from the stored settings.
  kill(*pid, SIGTERM);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !AgentPid(); }, 5s));
  ASSERT_TRUE(h.WaitForWindow(false, 5s));
  h.StartAgent();
  ASSERT_TRUE(h.WaitForWindow(true)) << h.agent().Output();
  EXPECT_TRUE(BlueRingAt(kAwayX, kAwayY));
}

// Inode and modification time: a rewrite, even of the same text, changes one.
std::string Stamp(const std::string& path) {
  struct stat st;
  // An empty stamp means stat failed. The test asserts it is non-empty before comparing.
  if (stat(path.c_str(), &st) != 0) return "";
  return "inode " + std::to_string(st.st_ino) + ", modified " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

std::vector<std::string> AutostartFiles(const std::string& home) {
  std::vector<std::string> found;
  std::error_code ec;
  // With an error code, a missing autostart directory gives an empty list instead of throwing.
  for (const auto& e : std::filesystem::directory_iterator(home + "/.config/autostart", ec)) {
    std::string name = e.path().filename().string();
    if (name.rfind("kestrovane-login-item-", 0) == 0 && name.size() > 8 &&
        name.compare(name.size() - 8, 8, ".desktop") == 0)
      found.push_back(e.path().string());
  }
  return found;
}

TEST_F(PaneOnScreen, TheLoginItemIsWrittenOnceOnAFreshHome) {
  auto& h = Harness(/*compositor=*/false);
  const std::string loginWindow = h.home() + "/Library/Preferences/loginwindow.plist";
  // Fatal assertions inside the lambda return only from the lambda, so each call is followed by a
  // HasFatalFailure check.
  auto openAndQuit = [&] {
    StartHost();
    if (HasFatalFailure()) return;
    host_->Signal(SIGTERM);  // flushes whatever is still to be written
    auto status = host_->Wait(10s);
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(*status, 0) << host_->Output();
  };
  openAndQuit();
  ASSERT_FALSE(HasFatalFailure());

  auto domain = platform::MakePlistPreferences(h.home())->CopyPersistentDomain("loginwindow");
  ASSERT_TRUE(domain);
  auto items = domain->find("AutoLaunchedApplicationDictionary");
  ASSERT_NE(items, domain->end());
  ASSERT_TRUE(items->second.IsArray());
  ASSERT_FALSE(items->second.AsArray().empty());
  const auto& first = items->second.AsArray().front().AsDictionary();
  EXPECT_EQ(first.at("Path"),
            platform::Value(std::filesystem::canonical(kPane).string() + "/Contents/Resources/TarnelloAgent.app"));
  auto autostart = AutostartFiles(h.home());
  ASSERT_EQ(autostart.size(), 1u);
  // Taken after the first run. If the second run rewrites either file, its inode or modification
  // time differs.
  auto loginStamp = Stamp(loginWindow), autostartStamp = Stamp(autostart[0]);
  ASSERT_FALSE(loginStamp.empty() || autostartStamp.empty());

  openAndQuit();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(Stamp(loginWindow), loginStamp) << "loginwindow.plist was written again";
  // The same list of files means the second launch added no login item.
  EXPECT_EQ(AutostartFiles(h.home()), autostart);
  EXPECT_EQ(Stamp(autostart[0]), autostartStamp) << "the autostart file was written again";
}

TEST_F(PaneOnScreen, ASecondHostLeavesTheFirstOpen) {
  Harness(/*compositor=*/false);
  ASSERT_NO_FATAL_FAILURE(StartHost());
  // A second host with the same environment should exit 0 and say "already open", while the first
  // keeps running and keeps its window.
  auto second = RunHost();
  auto status = second->Wait(10s);
  ASSERT_TRUE(status.has_value()) << second->Output();
  EXPECT_EQ(*status, 0);
  EXPECT_NE(second->Output().find("already open"), std::string::npos) << second->Output();
  EXPECT_TRUE(host_->Running());
  EXPECT_TRUE(WaitForHostWindow());
}

}  // namespace
}  // namespace integration
