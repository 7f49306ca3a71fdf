/*
 * Checks the agent process over its whole life: the handshake when it starts, a clean exit on
 * SIGTERM, refusing to run a second instance, failing without a display, starting with defaults
 * when the settings file is unreadable, and exiting when the display or bus disappears. Every case
 * builds its own AgentHarness, so each agent runs against a fresh X server, bus and HOME.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "shared/Identifiers.h"
#include "tests/integration/AgentHarness.h"

namespace integration {
namespace {

namespace n = tarnello::notification;
// The object name that messages addressed to the agent carry.
const std::string kAgent(tarnello::kAgentBundleIdentifier);

TEST(AgentLifecycle, HandshakesAtStartAndQuitsCleanlyWritingNothing) {
  AgentHarness h;
  ASSERT_TRUE(h.ready());
  h.StartAgent();
  // The agent announces itself once at start, without being asked.
  ASSERT_TRUE(h.WaitForCount(std::string(n::kHandshake), 1)) << h.agent().Output();
  EXPECT_EQ(h.received().at(0).object, tarnello::kPrefPaneBundleIdentifier);
  EXPECT_TRUE(h.received().at(0).userInfo.empty());
  ASSERT_TRUE(h.WaitForWindow(true)) << h.agent().Output();

  h.agent().Signal(SIGTERM);
  auto status = h.agent().Wait(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << h.agent().Output();
  // Quitting must not create the settings file.
  EXPECT_FALSE(testsupport::FileExists(h.PlistPath()));
  // Pumping gives any late notification a chance to arrive before the count is checked.
  h.Pump(200ms);
  EXPECT_EQ(h.received().size(), 1u);  // nothing posted on the way out
}

TEST(AgentLifecycle, ASecondAgentLeavesTheFirstAlone) {
  AgentHarness h;
  ASSERT_TRUE(h.ready());
  h.StartAgent();
  ASSERT_TRUE(h.WaitForCount(std::string(n::kHandshake), 1));
  // Same display, HOME and bus as the first agent, as Environment() would give.
  testsupport::Process second({testsupport::AgentPath()}, {{"DISPLAY", h.display()},
                                                            {"HOME", h.home()},
                                                            {"DBUS_SESSION_BUS_ADDRESS", h.busAddress()}});
  auto status = second.Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_NE(second.Output().find("already running"), std::string::npos) << second.Output();
  EXPECT_TRUE(h.agent().Running());
  h.Pump(200ms);
  // The first agent must not have handshaken again when the second appeared.
  EXPECT_EQ(h.Count(std::string(n::kHandshake)), 1);
}

TEST(AgentLifecycle, NoDisplayIsAClearError) {
  testsupport::TempDir home;
  // The test starts no X server for :9876 and passes no bus address.
  testsupport::Process agent({testsupport::AgentPath()}, {{"DISPLAY", ":9876"}, {"HOME", home.path()}});
  auto status = agent.Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(agent.Output().find("X11: cannot open display :9876"), std::string::npos) << agent.Output();
}

// A domain that can't be read or parsed is no domain: the agent starts at
// once with the defaults (the file holds "status" 1, which would hide it) and
// leaves the file as it is.
TEST(AgentLifecycle, ADomainNobodyWroteStartsWithTheDefaults) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"30000 nested arrays", [](const std::string& path) {
         std::string deep;
         // 30000 opening tags followed by 30000 closing tags, nested inside the "unknown" key.
         for (int i = 0; i < 30000; ++i) deep += "<array>";
         for (int i = 0; i < 30000; ++i) deep += "</array>";
         testsupport::WriteFile(path, "<plist version=\"1.0\"><dict><key>status</key><integer>1</integer>"
                                      "<key>unknown</key>" + deep + "</dict></plist>");
       }},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"a sparse 4 GiB file", [](const std::string& path) {
         testsupport::WriteFile(path, "");
         // 4ull << 30 is 4294967296 bytes, mostly holes.
         std::filesystem::resize_file(path, 4ull << 30);
       }},
  };
  for (const auto& c : cases) {
    AgentHarness h;
    ASSERT_TRUE(h.ready()) << c.name;
    // The preferences folder has to exist before the file, FIFO or sparse file can be created in
    // it.
    testsupport::MakeDirs(std::filesystem::path(h.PlistPath()).parent_path().string());
    ASSERT_NO_FATAL_FAILURE(c.make(h.PlistPath())) << c.name;
    // File type bits and size together show whether the agent replaced, truncated or rewrote the
    // path.
    auto describe = [&] {
      struct stat st {};
      stat(h.PlistPath().c_str(), &st);
      return std::pair(st.st_mode, st.st_size);
    };
    const auto before = describe();
    // With the defaults in force, the pointer at (400, 300) puts the 44-pixel window at 400 - 22 =
    // 378 and 300 - 22 = 278, as checked below.
    h.MovePointerTo(400, 300);
    h.StartAgent();
    ASSERT_TRUE(h.WaitForCount(std::string(n::kHandshake), 1)) << c.name << "\n" << h.agent().Output();
    ASSERT_TRUE(h.WaitForWindow(true)) << c.name;
    auto w = h.AgentWindow();
    ASSERT_TRUE(w) << c.name;
    EXPECT_EQ(std::vector<int>({w->x, w->y, w->width, w->height}), std::vector<int>({378, 278, 44, 44})) << c.name;
    h.agent().Signal(SIGTERM);
    EXPECT_EQ(h.agent().Wait(5s), 0) << c.name << "\n" << h.agent().Output();
    // The file must look the same after the agent exits as it did before the agent started.
    EXPECT_EQ(describe(), before) << c.name;
  }
}

// The session ends under the agent: the X server or the bus goes first. The
// agent leaves its loop, releases what it holds and exits with status 1 and
// one line, never by a signal; also from inside the hot-key message box.
TEST(AgentLifecycle, LosingTheDisplayOrTheBusEndsTheAgentWithOneLine) {
  struct Case {
    const char* name;
    bool boxUp;
    // A pointer to the harness method that ends the display or the bus.
    void (AgentHarness::*kill)();
    const char* line;
  };
  const Case cases[] = {
      {"display", false, &AgentHarness::KillXServer, "X11: connection to the display lost"},
      {"display under the message box", true, &AgentHarness::KillXServer, "X11: connection to the display lost"},
      {"bus", false, &AgentHarness::KillSessionBus, "D-Bus: connection to the session bus lost"},
  };
  for (const auto& c : cases) {
    AgentHarness h;
    ASSERT_TRUE(h.ready()) << c.name;
    h.StartAgent();
    ASSERT_TRUE(h.WaitForCount(std::string(n::kHandshake), 1)) << h.agent().Output();
    ASSERT_TRUE(h.WaitForWindow(true));
    auto record = DefaultRecord();
    // F13 has no key in Xvfb's keymap: the registration is refused.
    if (c.boxUp) record["toggleStatusKey"] = "F13";
    // The hot key is registered only once settings arrive; in the box case that registration fails
    // and the message box opens.
    h.Post(std::string(n::kSettings), kAgent, record);
    if (c.boxUp) {
      // In the box case the kill happens while the message box titled TarnelloAgent is showing;
      // otherwise Sync makes sure the settings were handled first.
      ASSERT_TRUE(testsupport::WaitUntil(
          [&] {
            auto box = h.FindWindow("TarnelloAgent", false);
            return box && box->mapped;
          },
          10s));
    } else {
      ASSERT_TRUE(h.Sync());
    }
    (h.*c.kill)();
    auto status = h.agent().Wait(10s);
    ASSERT_TRUE(status.has_value()) << c.name;
    EXPECT_EQ(*status, 1) << c.name << "\n" << h.agent().Output();
    std::string out = h.agent().Output();
    size_t at = out.find(c.line);
    EXPECT_NE(at, std::string::npos) << c.name << "\n" << out;
    // Searching again from just past the first hit finds any second copy of the line.
    EXPECT_EQ(out.find(c.line, at + 1), std::string::npos) << c.name << ": said twice\n" << out;
  }
}

}  // namespace
}  // namespace integration
