#include <gtest/gtest.h>

#include <csignal>

#include "shared/Identifiers.h"
#include "tests/integration/AgentHarness.h"

namespace integration {
namespace {

namespace n = tarnello::notification;
const std::string kAgent(tarnello::kAgentBundleIdentifier);

TEST(AgentLifecycle, HandshakesAtStartAndQuitsCleanlyWritingNothing) {
  AgentHarness h;
  ASSERT_TRUE(h.ready());
  h.StartAgent();
  ASSERT_TRUE(h.WaitForCount(std::string(n::kHandshake), 1)) << h.agent().Output();
  EXPECT_EQ(h.received().at(0).object, tarnello::kPrefPaneBundleIdentifier);
  EXPECT_TRUE(h.received().at(0).userInfo.empty());
  ASSERT_TRUE(h.WaitForWindow(true)) << h.agent().Output();

  h.agent().Signal(SIGTERM);
  auto status = h.agent().Wait(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << h.agent().Output();
  EXPECT_FALSE(testsupport::FileExists(h.PlistPath()));
  h.Pump(200ms);
  EXPECT_EQ(h.received().size(), 1u);  // nothing posted on the way out
}

TEST(AgentLifecycle, ASecondAgentLeavesTheFirstAlone) {
  AgentHarness h;
  ASSERT_TRUE(h.ready());
  h.StartAgent();
  ASSERT_TRUE(h.WaitForCount(std::string(n::kHandshake), 1));
  testsupport::Process second({testsupport::AgentPath()}, {{"DISPLAY", h.display()},
                                                            {"HOME", h.home()},
                                                            {"DBUS_SESSION_BUS_ADDRESS", h.busAddress()}});
  auto status = second.Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_NE(second.Output().find("already running"), std::string::npos) << second.Output();
  EXPECT_TRUE(h.agent().Running());
  h.Pump(200ms);
  EXPECT_EQ(h.Count(std::string(n::kHandshake)), 1);
}

TEST(AgentLifecycle, NoDisplayIsAClearError) {
  testsupport::TempDir home;
  testsupport::Process agent({testsupport::AgentPath()}, {{"DISPLAY", ":9876"}, {"HOME", home.path()}});
  auto status = agent.Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(agent.Output().find("X11: cannot open display :9876"), std::string::npos) << agent.Output();
}

}  // namespace
}  // namespace integration
