// Driving the running agent over the bus as the settings pane does.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <csignal>
#include <filesystem>

#include "shared/Identifiers.h"
#include "tests/backends/curl/LoopbackServer.h"
#include "tests/integration/AgentHarness.h"

namespace integration {
namespace {

namespace n = tarnello::notification;
const std::string kAgent(tarnello::kAgentBundleIdentifier);
const std::string kPane(tarnello::kPrefPaneBundleIdentifier);

class AgentMessages : public ::testing::Test {
 protected:
  void Start(AgentHarness& h, const std::map<std::string, std::string>& env = {}) {
    ASSERT_TRUE(h.ready());
    h.MovePointerTo(400, 300);
    h.StartAgent(env);
    ASSERT_TRUE(h.WaitForCount(std::string(n::kHandshake), 1)) << h.agent().Output();
  }
  void SendSettings(AgentHarness& h, const platform::Dictionary& record) {
    h.Post(std::string(n::kSettings), kAgent, record);
  }
  // The default settings sent, so that the agent takes its hot key; one press
  // stores the whole record, switched off, and tells the pane.
  void SettingsThenHotKeyStoresOff(AgentHarness& h) {
    SendSettings(h, DefaultRecord());
    ASSERT_TRUE(h.Sync());
    ASSERT_EQ(h.Xdotool({"key", "super+F12"}), 0);
    ASSERT_TRUE(h.WaitForCount(std::string(n::kAgentUpdatedSettings), 1)) << h.agent().Output();
    auto stored = h.StoredSettings();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 17u);
    EXPECT_EQ(stored->at("status"), platform::Value(1));
  }
};

TEST_F(AgentMessages, EveryHandshakeForTheAgentIsAnsweredOnce) {
  AgentHarness h;
  ASSERT_NO_FATAL_FAILURE(Start(h));
  h.Post(std::string(n::kHandshake), kAgent);
  h.Post(std::string(n::kHandshake), kAgent);
  ASSERT_TRUE(h.WaitForCount(std::string(n::kHandshake), 3));
  h.Post(std::string(n::kHandshake), "com.example.someone.else");
  h.Pump(500ms);
  EXPECT_EQ(h.Count(std::string(n::kHandshake)), 3);
  for (const auto& r : h.received()) EXPECT_EQ(r.object, kPane);
}

TEST_F(AgentMessages, SettingsSwitchTheHighlightAndChangeItsLook) {
  AgentHarness h(/*compositor=*/true);
  ASSERT_NO_FATAL_FAILURE(Start(h));
  ASSERT_TRUE(h.WaitForWindow(true));
  auto off = DefaultRecord();
  off["status"] = 1;
  SendSettings(h, off);
  EXPECT_TRUE(h.WaitForWindow(false, 5s));

  auto on = DefaultRecord();
  on["shape"] = 0;  // a disc
  on["colorRed"] = 0;
  on["colorBlue"] = 255;
  on["opacity"] = 100;
  SendSettings(h, on);
  ASSERT_TRUE(h.WaitForWindow(true, 5s));
  // The disc glides from the target's colour to blue and fades in to full opacity.
  EXPECT_TRUE(h.PixelBecomes(400, 300, [](long centre) {
    if (Red(centre) < 20 && Blue(centre) > 235) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << std::hex << centre << ", expected blue";
  }));
  // Nothing was stored by the agent: the pane stores its own changes.
  EXPECT_FALSE(testsupport::FileExists(h.PlistPath()));
}

TEST_F(AgentMessages, TheHotKeyTogglesAndStoresOnceSettingsArrived) {
  AgentHarness h;
  ASSERT_NO_FATAL_FAILURE(Start(h));
  ASSERT_TRUE(h.WaitForWindow(true));
  // Before any Settings message the key does nothing.
  ASSERT_EQ(h.Xdotool({"key", "super+F12"}), 0);
  h.Pump(500ms);
  EXPECT_EQ(h.Count(std::string(n::kAgentUpdatedSettings)), 0);

  ASSERT_NO_FATAL_FAILURE(SettingsThenHotKeyStoresOff(h));
  auto stored = h.StoredSettings();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("toggleStatusKey"), platform::Value("F12"));
  EXPECT_TRUE(h.WaitForWindow(false, 5s));

  // With NumLock on the key still works.
  ASSERT_EQ(h.Xdotool({"key", "Num_Lock"}), 0);
  ASSERT_EQ(h.Xdotool({"key", "super+F12"}), 0);
  ASSERT_TRUE(h.WaitForCount(std::string(n::kAgentUpdatedSettings), 2));
  stored = h.StoredSettings();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("status"), platform::Value(0));
  EXPECT_TRUE(h.WaitForWindow(true, 5s));
}

// A hand edit left the settings file unreadable: the hot key's store keeps
// it aside, bytes intact, before it writes the settings.
TEST_F(AgentMessages, TheHotKeyKeepsAnUnreadableFileAside) {
  AgentHarness h;
  ASSERT_NO_FATAL_FAILURE(Start(h));
  const std::string broken =
      "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>note</key><string>mine</string>"
      "<key>list</key><array><integer>1</integer></dict></plist>\n";
  testsupport::WriteFile(h.PlistPath(), broken);
  ASSERT_NO_FATAL_FAILURE(SettingsThenHotKeyStoresOff(h));
  auto stored = h.StoredSettings();
  ASSERT_TRUE(stored);
  std::vector<std::string> aside;
  const std::string folder = h.PlistPath().substr(0, h.PlistPath().find_last_of('/'));
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().find(".plist.unparseable-") != std::string::npos) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u) << h.agent().Output();
  EXPECT_EQ(testsupport::ReadFile(aside[0]), broken);
}

TEST_F(AgentMessages, ATakenHotKeyIsReportedOnceAndTheAgentGoesOn) {
  AgentHarness h;
  ASSERT_NO_FATAL_FAILURE(Start(h));
  // Another client holds Super+F12 (keycode of F12 in Xvfb's default map).
  xcb_connection_t* other = xcb_connect(h.display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
  std::string keycode = testsupport::RunCommand({"sh", "-c", "xmodmap -pke | awk '$4==\"F12\"{print $2; exit}'"},
                                                {{"DISPLAY", h.display()}});
  ASSERT_FALSE(keycode.empty());
  xcb_grab_key(other, 1, screen->root, XCB_MOD_MASK_4, static_cast<xcb_keycode_t>(std::stoi(keycode)),
               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));

  // A slider dragged in the pane: every step is a Settings message, and the
  // box's loop delivers them while it is up. One box, and one Return ends it.
  for (int i = 0; i < 20; ++i) SendSettings(h, DefaultRecord());
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        auto box = h.FindWindow("TarnelloAgent", false);
        return box && box->mapped;
      },
      10s));
  // Modal: a message that comes while the box is up waits until it is gone.
  h.Post(std::string(n::kHandshake), kAgent);
  h.Pump(500ms);
  EXPECT_EQ(h.Count(std::string(n::kHandshake)), 1);
  ASSERT_EQ(h.Xdotool({"key", "Return"}), 0);
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        auto box = h.FindWindow("TarnelloAgent", false);
        return !box || !box->mapped;
      },
      10s));
  EXPECT_TRUE(h.agent().Running());
  EXPECT_TRUE(h.WaitForCount(std::string(n::kHandshake), 2));
  // The refused grab is the hot key's own business, not an X error to report.
  EXPECT_EQ(h.agent().Output().find("X11: error"), std::string::npos) << h.agent().Output();
  xcb_disconnect(other);
}

TEST_F(AgentMessages, TheUpdateCheckAnswersWhatTheServerSays) {
  std::string body = "1<seperator>114<seperator>1.1.4<seperator>http://www.kestrovane.com/download<seperator>notes";
  curltest::LoopbackServer proxy([&](const std::string&) {
    return curltest::Response{curltest::HttpResponse(200, "OK", {}, body)};
  });
  AgentHarness h;
  ASSERT_NO_FATAL_FAILURE(
      Start(h, {{"http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port())}, {"no_proxy", ""}}));

  h.Post(std::string(n::kCheckForUpdate), kAgent);
  ASSERT_TRUE(h.WaitForCount(std::string(n::kUpdateCheckResponse), 1)) << h.agent().Output();
  ASSERT_EQ(proxy.RequestCount(), 1u);
  EXPECT_EQ(curltest::RequestLine(proxy.Requests()[0]),
            "GET http://www.kestrovane.com/versioncheck.php?product=tarnello&version=113&target=osx HTTP/1.1");
  EXPECT_EQ(curltest::RequestHeader(proxy.Requests()[0], "User-Agent"), "TarnelloAgent/1.1.3");
  const auto& yes = h.received().back().userInfo;
  EXPECT_EQ(yes.at("updateAvailable"), platform::Value(true));
  EXPECT_EQ(yes.at("releaseString"), platform::Value("1.1.4"));
  EXPECT_EQ(yes.at("downloadPage"), platform::Value("http://www.kestrovane.com/download"));

  body = "0";
  h.Post(std::string(n::kCheckForUpdate), kAgent);
  ASSERT_TRUE(h.WaitForCount(std::string(n::kUpdateCheckResponse), 2));
  const auto& no = h.received().back().userInfo;
  EXPECT_EQ(no.at("updateAvailable"), platform::Value(false));
  EXPECT_EQ(no.at("releaseString"), platform::Value(""));
  EXPECT_EQ(no.at("downloadPage"), platform::Value(""));
}

TEST_F(AgentMessages, ARefusedConnectionGetsNoAnswer) {
  curltest::RefusingPort refusing;
  AgentHarness h;
  ASSERT_NO_FATAL_FAILURE(
      Start(h, {{"http_proxy", "http://127.0.0.1:" + std::to_string(refusing.port())}, {"no_proxy", ""}}));
  h.Post(std::string(n::kCheckForUpdate), kAgent);
  h.Pump(1500ms);
  EXPECT_EQ(h.Count(std::string(n::kUpdateCheckResponse)), 0);
  EXPECT_TRUE(h.agent().Running());
}

}  // namespace
}  // namespace integration
