/*
 * Checks the agent's startup, its release and its menu bar against the fixture's recording fakes.
 * Start() or RunAgentProgram() drives the startup, and the assertions then read what the fakes
 * logged (journal, posts, registrations, listeners, grabs, preference writes) along with the
 * module globals. When one test starts the agent more than once, it calls ReleaseAll() and
 * ResetModules() between the starts so that the second start finds nothing left from the first.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/unit/AgentFixture.h"

namespace agenttest {
namespace {

using namespace DisplayModule;
namespace n = tarnello::notification;

class StartupTest : public AgentTest {
 protected:
  // Gives the position of the first journal entry equal to entry, or SIZE_MAX when no entry
  // matches, so a missing step can be told apart from one logged at position 0.
  size_t Index(const std::string& entry) const {
    auto it = std::find(p.journal.begin(), p.journal.end(), entry);
    return it == p.journal.end() ? SIZE_MAX : static_cast<size_t>(it - p.journal.begin());
  }
};

TEST_F(StartupTest, RunsItsStepsInOrder) {
  p.input->x = 300;
  p.input->y = 200;
  p.desktop->bundlePath = "/";
  Start();
  const std::vector<std::string> steps = {
      "observe " + std::string(n::kHandshake), "observe " + std::string(n::kCheckForUpdate),
      "observe " + std::string(n::kSettings),  "post " + std::string(n::kHandshake),
      "help register /",                       "pref read status",
      "window create",                         "window show",
      "listen application",                    "listen monitor"};
  // Each step must be found no earlier than the step before it. An unlogged step fails at once
  // through the SIZE_MAX check.
  size_t last = 0;
  for (const auto& step : steps) {
    size_t at = Index(step);
    ASSERT_NE(at, SIZE_MAX) << step;
    EXPECT_GE(at, last) << step;
    last = at;
  }
  // Exactly one post, before the settings were read.
  ASSERT_EQ(p.notifications->posted.size(), 1u);
  EXPECT_EQ(p.notifications->posted[0].object, kPane);
  EXPECT_TRUE(p.notifications->posted[0].userInfo.empty());
  EXPECT_TRUE(p.notifications->posted[0].deliverImmediately);
  for (const auto& r : p.notifications->registrations) {
    EXPECT_EQ(r.object, kAgent);
    EXPECT_EQ(r.behavior, 4);
  }
  // Defaults: shown, fading in, centred, timer running; no hot key, nothing written.
  EXPECT_EQ(DisplayState, FadingIn);
  // The window is centred on the pointer: 300 minus half of the width 44 gives 278.
  EXPECT_EQ(Window()->left, 278);
  EXPECT_EQ(Window()->width, 44);
  EXPECT_TRUE(TimerRunning());
  EXPECT_EQ(CurrentOpacity, 50.0);
  EXPECT_EQ(CurrentColor, 0xFF0000);
  EXPECT_TRUE(p.input->grabs.empty());
  EXPECT_TRUE(p.preferences->setOrder.empty());
  EXPECT_TRUE(CursorInMotion);
}

TEST_F(StartupTest, AnyStatusButOnStartsHidden) {
  // Only the default status shows the window at startup. 1, 2 and -1 are each expected to leave it
  // hidden.
  for (int status : {1, 2, -1}) {
    // Releasing and resetting, and zeroing the window count, make each pass count only what its
    // own Start() creates.
    ReleaseAll();
    ResetModules();
    p.windows->created = 0;
    Start({{"status", status}, {"toggleStatusKey", "F5"}, {"toggleStatusCommand", 1}});
    EXPECT_EQ(DisplayState, Hidden) << status;
    EXPECT_EQ(p.windows->created, 0);
    EXPECT_FALSE(TimerRunning());
    // Both listeners are still installed when the agent starts hidden.
    EXPECT_EQ(p.input->appSinks.size(), 1u);
    EXPECT_EQ(p.input->monitorSinks.size(), 1u);
    // The stored hot key is not registered before the pane sends settings.
    EXPECT_TRUE(p.input->grabs.empty());
    // With toggleStatusCommand 1, the stored key F5 would be code 96 with mask 0x100 (see the
    // hot-key table), and no press of it is handled yet.
    EXPECT_FALSE(p.input->PressHotKey(96, 0x100));
  }
}

TEST_F(StartupTest, AHandshakeBeforeTheRegistrationsIsLostAndTheStartupOneIsSent) {
  // Nothing observes the handshake before Start(), so delivering it reaches no observer and
  // returns 0.
  EXPECT_EQ(p.notifications->Deliver(std::string(n::kHandshake), kAgent), 0);
  Start();
  EXPECT_EQ(Posts(std::string(n::kHandshake)), 1);
}

TEST_F(StartupTest, NoBundleMeansNoHelpBookAndTheStartupGoesOn) {
  // Neither an empty bundle path nor one that does not exist registers help, and the startup still
  // reaches the fade-in.
  p.desktop->bundlePath.reset();
  Start();
  EXPECT_TRUE(p.desktop->registered.empty());
  EXPECT_EQ(DisplayState, FadingIn);
  p.desktop->bundlePath = "/nonexistent/TarnelloAgent.app";
  ReleaseAll();
  ResetModules();
  Start();
  EXPECT_TRUE(p.desktop->registered.empty());
}

TEST_F(StartupTest, TheMenuBar) {
  MenuBar1 bar;
  struct Row {
    const char* parent;
    const char* name;
    const char* text;
    const char* shortcut;
  };
  const Row rows[] = {
      {"", "FileMenu", "&File", ""},         {"FileMenu", "FileQuit", "E&xit", "Cmd+Q"},
      {"", "EditMenu", "&Edit", ""},         {"EditMenu", "EditUndo", "&Undo", "Cmd+Z"},
      {"EditMenu", "UntitledMenu0", "-", ""}, {"EditMenu", "EditCut", "Cu&t", "Cmd+X"},
      {"EditMenu", "EditCopy", "&Copy", "Cmd+C"}, {"EditMenu", "EditPaste", "&Paste", "Cmd+V"},
      {"EditMenu", "EditClear", "Clear", ""},
  };
  ASSERT_EQ(bar.Items().size(), 2u);
  for (const auto& r : rows) {
    // An empty parent name marks a top-level menu, which is looked up on the bar itself.
    auto item = *r.parent ? bar.Child(r.parent)->Child(r.name) : bar.Child(r.name);
    ASSERT_NE(item, nullptr) << r.name;
    EXPECT_EQ(item->Text, r.text);
    EXPECT_EQ(item->KeyboardShortcut, r.shortcut);
    EXPECT_TRUE(item->AutoEnable);
    EXPECT_EQ(item->IsQuitItem(), std::string(r.name) == "FileQuit");
  }
  // Undo, the separator, Cut, Copy, Paste and Clear make the six Edit items.
  EXPECT_EQ(bar.Child("EditMenu")->Items().size(), 6u);
}

TEST_F(StartupTest, TheProgramRunsTheLoopThenReleasesAndWritesNothing) {
  p.input->x = 300;
  EXPECT_EQ(RunAgentProgram(), 0);
  EXPECT_TRUE(p.loop->ran);
  EXPECT_EQ(MainModule::TarnelloNotificationCenter, nullptr);
  EXPECT_EQ(MainModule::iCarbonAppEvents, nullptr);
  EXPECT_EQ(MainModule::iCarbonMonitor, nullptr);
  EXPECT_EQ(DisplayModule::TarnelloDisplay, nullptr);
  EXPECT_EQ(DisplayModule::DisplayUpdateTimer, nullptr);
  EXPECT_EQ(DisplayModule::CurrentShapeOpacities, nullptr);
  EXPECT_EQ(SettingsModule::ShortcutToggleStatusKey, "");
  // Releasing ended the registrations and the listeners; nothing was written or posted.
  EXPECT_TRUE(p.notifications->registrations.empty());
  EXPECT_TRUE(p.input->appSinks.empty());
  EXPECT_TRUE(p.preferences->setOrder.empty());
  // The single post left is the startup handshake.
  EXPECT_EQ(p.notifications->posted.size(), 1u);
  EXPECT_TRUE(p.loop->timers.empty());
}

}  // namespace
}  // namespace agenttest
