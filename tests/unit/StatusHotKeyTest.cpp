#include <gtest/gtest.h>

#include "tests/unit/AgentFixture.h"

namespace agenttest {
namespace {

using namespace DisplayModule;
using platform::Dictionary;
namespace n = tarnello::notification;

constexpr int kF12 = 111, kCommand = 0x100;

class StatusHotKeyTest : public AgentTest {
 protected:
  void SetUp() override {
    StartShownAt(300, 200);
  }
  void SendKey(const std::string& name, int shift, int control, int option, int command) {
    Dictionary d = DefaultRecord();
    d["toggleStatusKey"] = name;
    d["toggleStatusShift"] = shift;
    d["toggleStatusControl"] = control;
    d["toggleStatusOption"] = option;
    d["toggleStatusCommand"] = command;
    SendSettings(d);
  }
};

TEST_F(StatusHotKeyTest, RegistrationTable) {
  struct Case {
    const char* key;
    int shift, control, option, command;
    int code, mask;
  };
  const Case cases[] = {
      {"F12", 0, 0, 0, 1, 111, 0x100}, {"F1", 1, 1, 1, 1, 122, 0x1B00}, {"F13", 0, 0, 0, 0, 105, 0},
      {"F5", 0, 1, 0, 0, 96, 0x1000},  {"F14", 0, 0, 1, 0, 0, 0x800},   {"F3", 2, 2, 2, 2, 99, 0},
  };
  for (const auto& c : cases) {
    SendKey(c.key, c.shift, c.control, c.option, c.command);
    ASSERT_EQ(p.input->grabs.size(), 1u) << c.key;
    EXPECT_EQ(p.input->grabs[0].keyCode, c.code) << c.key;
    EXPECT_EQ(p.input->grabs[0].modifiers, c.mask) << c.key;
    EXPECT_EQ(p.input->grabs[0].signature, 0x4B535456u);  // "KSTV"
    EXPECT_EQ(p.input->grabs[0].id, 0);
    EXPECT_TRUE(MainModule::StatusToggleHotkeyInUse);
  }
  EXPECT_TRUE(p.messageBox->shown.empty());
}

TEST_F(StatusHotKeyTest, ChangingTheKeyRemovesTheOldOneFirst) {
  SendKey("F12", 0, 0, 0, 1);
  p.input->hotKeyLog.clear();
  SendKey("F5", 0, 0, 0, 1);
  EXPECT_EQ(p.input->hotKeyLog, (std::vector<std::string>{"remove 111/256", "add 96/256"}));
  EXPECT_FALSE(p.input->PressHotKey(kF12, kCommand));
  SendKey("-", 0, 0, 0, 1);
  EXPECT_TRUE(p.input->grabs.empty());
  EXPECT_FALSE(MainModule::StatusToggleHotkeyInUse);
  SendKey("-", 0, 0, 0, 1);  // none registered: nothing shown
  EXPECT_TRUE(p.messageBox->shown.empty());
}

TEST_F(StatusHotKeyTest, ATakenCombinationIsReportedAndRetriedWithTheNextSettings) {
  p.input->takenByOthers.push_back({kF12, kCommand, 0, 0});
  SendKey("F12", 0, 0, 0, 1);
  EXPECT_EQ(p.messageBox->shown, std::vector<std::string>{"The Hotkey could not be registered!"});
  EXPECT_FALSE(MainModule::StatusToggleHotkeyInUse);
  EXPECT_NE(MainModule::StatusToggleHotkey, nullptr);
  SendKey("F12", 0, 0, 0, 1);
  EXPECT_EQ(p.messageBox->shown.size(), 2u);
  p.input->takenByOthers.clear();
  SendKey("F12", 0, 0, 0, 1);
  EXPECT_TRUE(MainModule::StatusToggleHotkeyInUse);
  EXPECT_TRUE(p.input->PressHotKey(kF12, kCommand));
}

TEST_F(StatusHotKeyTest, APressTogglesFadesStoresAndTellsThePane) {
  SendKey("F12", 0, 0, 0, 1);
  p.notifications->posted.clear();
  ASSERT_TRUE(p.input->PressHotKey(kF12, kCommand));
  EXPECT_EQ(SettingsModule::PointerStatus, 1);
  EXPECT_EQ(DisplayState, FadingOut);
  const auto& stored = p.preferences->stored[kDomain];
  EXPECT_EQ(stored.size(), 17u);
  EXPECT_EQ(stored.at("status"), platform::Value(1));
  EXPECT_EQ(Posts(std::string(n::kAgentUpdatedSettings)), 1);
  EXPECT_EQ(p.notifications->posted.back().object, kPane);

  Tick(4);  // a press mid-fade turns it around in the same window
  double factor = DisplayStateOpacity;
  p.input->PressHotKey(kF12, kCommand);
  EXPECT_EQ(SettingsModule::PointerStatus, 0);
  EXPECT_EQ(DisplayState, FadingIn);
  EXPECT_EQ(DisplayStateOpacity, factor);
  EXPECT_EQ(p.windows->created, 1);
}

TEST_F(StatusHotKeyTest, AFailedStoreKeepsTheToggleButTellsNobody) {
  SendKey("F12", 0, 0, 0, 1);
  p.notifications->posted.clear();
  p.preferences->synchronizeSucceeds = false;
  p.input->PressHotKey(kF12, kCommand);
  EXPECT_EQ(SettingsModule::PointerStatus, 1);
  EXPECT_EQ(DisplayState, FadingOut);
  EXPECT_TRUE(p.notifications->posted.empty());
}

TEST_F(StatusHotKeyTest, OtherIdentifiersAndOddStatuses) {
  MainModule::iCarbonAppEvents->Event_HotKeyPressed(0x4B535456, 1);
  EXPECT_EQ(SettingsModule::PointerStatus, 0);
  EXPECT_TRUE(p.preferences->setOrder.empty());
  SettingsModule::PointerStatus = 7;
  MainModule::iCarbonAppEvents->Event_HotKeyPressed(0x4B535456, 0);
  EXPECT_EQ(SettingsModule::PointerStatus, 0);
  EXPECT_EQ(DisplayState, Shown);  // already shown: nothing to switch
}

}  // namespace
}  // namespace agenttest
