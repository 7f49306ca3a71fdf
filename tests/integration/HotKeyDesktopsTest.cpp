// The hot key under each desktop's window manager, pressed through XTest as a
// keyboard presses it: mutter replays the key that follows Super past the
// agent's grab, so there the raw key presses alone see it.
#include <gtest/gtest.h>

#include <thread>

#include "shared/Identifiers.h"
#include "tests/integration/AgentHarness.h"

namespace integration {
namespace {

namespace n = tarnello::notification;
const std::string kAgent(tarnello::kAgentBundleIdentifier);
const std::string kUpdated(n::kAgentUpdatedSettings);

struct Desktop {
  const char* name;
  WindowManager windowManager;
};
void PrintTo(const Desktop& d, std::ostream* os) { *os << d.name; }

class HotKeyOnDesktop : public ::testing::TestWithParam<Desktop> {};

TEST_P(HotKeyOnDesktop, SwitchesOncePerPressOfItsCombinationOnly) {
  AgentHarness h(/*compositor=*/false, GetParam().windowManager);
  ASSERT_TRUE(h.ready());
  h.MovePointerTo(400, 300);
  h.StartAgent();
  ASSERT_TRUE(h.WaitForCount(std::string(n::kHandshake), 1)) << h.agent().Output();
  ASSERT_TRUE(h.WaitForWindow(true));
  // Auto-repeat starts soon and comes fast, so a key held a while repeats.
  testsupport::RunCommand({"xset", "r", "rate", "50", "25"}, h.Environment());
  auto record = DefaultRecord();
  h.Post(std::string(n::kSettings), kAgent, record);
  ASSERT_TRUE(h.Sync());

  struct Step {
    const char* what;
    const char* keys;
    bool switches;              // the highlight switches, once
    bool controlFirst = false;  // a Settings message chooses Control+F12 first
    std::chrono::milliseconds held{0};
  };
  const Step steps[] = {
      {"the default combination switches off", "super+F12", true},
      {"and on, held through auto-repeat", "super+F12", true, false, 500ms},
      {"another function key does nothing", "super+F11", false},
      {"Num Lock goes on", "Num_Lock", false},
      {"and changes nothing", "super+F12", true},
      {"once Control+F12 is chosen the old combination does nothing", "super+F12", false, true},
      {"and the new one switches", "ctrl+F12", true},
  };
  int switches = 0;
  bool on = true;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.controlFirst) {
      record["toggleStatusControl"] = 1;
      record["toggleStatusCommand"] = 0;
      record["status"] = on ? 0 : 1;
      h.Post(std::string(n::kSettings), kAgent, record);
      ASSERT_TRUE(h.Sync());
    }
    if (!s.switches) {
      ASSERT_EQ(h.Xdotool({"key", s.keys}), 0);
      continue;
    }
    // Held until the agent has answered, as a hand holds them: its raw
    // presses take the modifiers held when it comes round.
    ASSERT_EQ(h.Xdotool({"keydown", s.keys}), 0);
    ASSERT_TRUE(h.WaitForCount(kUpdated, ++switches)) << h.agent().Output();
    std::this_thread::sleep_for(s.held);
    ASSERT_EQ(h.Xdotool({"keyup", s.keys}), 0);
    on = !on;
    EXPECT_TRUE(h.WaitForWindow(on, 5s));
  }
  // Nothing came after: no press switched twice, none that should not switch did.
  h.Pump(500ms);
  EXPECT_EQ(h.Count(kUpdated), switches);
  auto stored = h.StoredSettings();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("status"), platform::Value(on ? 0 : 1));
}

INSTANTIATE_TEST_SUITE_P(Desktops, HotKeyOnDesktop,
                         ::testing::Values(Desktop{"NoWindowManager", WindowManager::None},
                                           Desktop{"Openbox", WindowManager::Openbox},
                                           Desktop{"Mutter", WindowManager::Mutter}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace integration
