#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/core/Service.h"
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
      {"F5", 0, 1, 0, 0, 96, 0x1000},  {"F3", 2, 2, 2, 2, 99, 0},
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

TEST_F(StatusHotKeyTest, ANameOutsideTheTableRegistersNothingAndSaysSoOnce) {
  SendKey("F12", 0, 0, 0, 1);
  for (const char* name : {"f12", "F14", ""}) {
    testing::internal::CaptureStderr();
    SendKey(name, 0, 0, 1, 0);
    SendKey(name, 0, 0, 1, 0);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(p.input->grabs.empty()) << name;  // key code 0 would be A
    EXPECT_FALSE(MainModule::StatusToggleHotkeyInUse) << name;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("\"" + std::string(name) + "\""), std::string::npos) << said;
  }
  EXPECT_TRUE(p.messageBox->shown.empty());
  SendKey("F12", 0, 0, 0, 1);
  EXPECT_TRUE(p.input->PressHotKey(kF12, kCommand));
}

TEST_F(StatusHotKeyTest, ATakenCombinationIsReportedOnceAndRetriedWithTheNextSettings) {
  p.input->takenByOthers.push_back({kF12, kCommand, 0, 0});
  for (int i = 0; i < 20; ++i) SendKey("F12", 0, 0, 0, 1);
  EXPECT_EQ(p.messageBox->shown, std::vector<std::string>{"The Hotkey could not be registered!"});
  EXPECT_FALSE(MainModule::StatusToggleHotkeyInUse);
  EXPECT_NE(MainModule::StatusToggleHotkey, nullptr);
  SendKey("F12", 0, 0, 0, 1);  // every message still tries again
  p.input->takenByOthers.clear();
  SendKey("F12", 0, 0, 0, 1);
  EXPECT_TRUE(MainModule::StatusToggleHotkeyInUse);
  EXPECT_TRUE(p.input->PressHotKey(kF12, kCommand));

  // Refused again after it once worked: that is news, and so is another combination.
  p.input->takenByOthers.push_back({kF12, kCommand, 0, 0});
  p.input->takenByOthers.push_back({kF12, 0, 0, 0});
  SendKey("F5", 0, 0, 0, 1);
  SendKey("F12", 0, 0, 0, 1);
  SendKey("F12", 0, 0, 0, 0);
  SendKey("F12", 0, 0, 0, 0);
  EXPECT_EQ(p.messageBox->shown.size(), 3u);
}

// The real box runs the event loop while it is up, so Settings messages keep
// arriving inside it.
class NestingMessageBox : public platform::MessageBoxService {
 public:
  explicit NestingMessageBox(std::function<void()> whileUp) : whileUp_(std::move(whileUp)) {}
  void Show(const std::string&) override {
    ++up;
    maxUp = std::max(maxUp, up);
    ++shown;
    whileUp_();
    --up;
  }
  int up = 0, maxUp = 0, shown = 0;

 private:
  std::function<void()> whileUp_;
};

TEST_F(StatusHotKeyTest, AtMostOneBoxIsUpWhileMessagesArriveUnderIt) {
  p.input->takenByOthers.push_back({kF12, kCommand, 0, 0});
  p.input->takenByOthers.push_back({kF12, 0, 0, 0});
  int delivered = 0;
  auto box = std::make_shared<NestingMessageBox>([&] {
    // A slider drag: the taken key, another taken combination, then a free one.
    for (; delivered < 20; ++delivered) SendKey("F12", 0, 0, 0, delivered % 2);
    SendKey("F5", 0, 0, 0, 1);
  });
  platform::Service<platform::MessageBoxService>::Install(box);
  SendKey("F12", 0, 0, 0, 1);
  EXPECT_EQ(box->shown, 1);
  EXPECT_EQ(box->maxUp, 1);
  // What the last message asked for holds after the box is gone.
  EXPECT_TRUE(MainModule::StatusToggleHotkeyInUse);
  ASSERT_EQ(p.input->grabs.size(), 1u);
  EXPECT_EQ(p.input->grabs[0].keyCode, 96);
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

// The store the preferences hold after a failure is stored by their later
// try: the pane is told then, as after any store. A Settings message that
// comes first renews what is held from the fields it set.
TEST_F(StatusHotKeyTest, AFailedStoreStoredLaterIsToldAndFollowsTheFields) {
  const std::string domain(tarnello::kDomain);
  SendKey("F12", 0, 0, 0, 1);
  p.notifications->posted.clear();
  p.preferences->synchronizeSucceeds = false;
  p.input->PressHotKey(kF12, kCommand);
  ASSERT_TRUE(p.preferences->HasUnstored(domain));
  EXPECT_EQ(p.preferences->pending[domain].at("status"), platform::Value(1));

  // The pane changes the size (its status stale): what is held follows.
  Dictionary d = DefaultRecord();
  d["size"] = 90;
  SendSettings(d);
  EXPECT_EQ(p.preferences->pending[domain].at("size"), platform::Value(90));
  EXPECT_EQ(p.preferences->pending[domain].at("status"), platform::Value(0));
  EXPECT_TRUE(p.notifications->posted.empty());

  p.preferences->synchronizeSucceeds = true;
  ASSERT_TRUE(p.preferences->RetryHeld(domain));
  EXPECT_EQ(p.preferences->stored[domain].at("size"), platform::Value(90));
  ASSERT_EQ(p.notifications->posted.size(), 1u);
  EXPECT_EQ(p.notifications->posted[0].name, std::string(tarnello::notification::kAgentUpdatedSettings));

  // Nothing held: a Settings message stores nothing by itself.
  p.preferences->setOrder.clear();
  SendSettings(d);
  EXPECT_TRUE(p.preferences->setOrder.empty());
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
