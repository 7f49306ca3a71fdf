/*
 * Checks the table of setting entries that the agent and the pane share: its keys, types, defaults
 * and order. It also checks that the pane writes the same keys in another order, and that
 * TakeRecord and FieldsAsRecord map each entry to its own global and back.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/unit/AgentFixture.h"

namespace agenttest {
namespace {

using tarnello::kSettingsRecord;
using tarnello::SettingIndex;
namespace key = tarnello::key;

// The agent writes in this order and both sides fall back to these defaults;
// the pane and the stored files of older runs rely on both.
TEST(SettingsRecordTable, KeysDefaultsAndOrder) {
  struct Row {
    const char* key;
    bool isString;
    int32_t number;
    const char* text;
  };
  const Row expected[] = {
      {"status", false, 0, ""},          {"colorRed", false, 255, ""},       {"colorGreen", false, 0, ""},
      {"colorBlue", false, 0, ""},       {"opacity", false, 50, ""},         {"size", false, 44, ""},
      {"rotation", false, 0, ""},        {"shape", false, 3, ""},            {"pulsation", false, 0, ""},
      {"pulsationMotion", false, 0, ""}, {"spin", false, 0, ""},             {"spinMotion", false, 0, ""},
      {"toggleStatusKey", true, 0, "F12"}, {"toggleStatusShift", false, 0, ""}, {"toggleStatusControl", false, 0, ""},
      {"toggleStatusOption", false, 0, ""}, {"toggleStatusCommand", false, 1, ""},
  };
  ASSERT_EQ(std::size(expected), kSettingsRecord.size());
  const auto defaults = tarnello::DefaultSettingsValues();
  for (size_t i = 0; i < kSettingsRecord.size(); ++i) {
    SCOPED_TRACE(expected[i].key);
    EXPECT_EQ(kSettingsRecord[i].key, expected[i].key);
    EXPECT_EQ(kSettingsRecord[i].isString, expected[i].isString);
    EXPECT_EQ(defaults[i].number, expected[i].number);
    EXPECT_EQ(defaults[i].text, expected[i].text);
    EXPECT_EQ(SettingIndex(expected[i].key), i);
  }
  // Lookup is case-sensitive, and an unknown key gives the table's size, one past the last index.
  EXPECT_EQ(SettingIndex("Status"), kSettingsRecord.size());
}

TEST(SettingsRecordTable, ThePanesOrderHoldsEveryKeyOnce) {
  std::vector<std::string_view> pane(tarnello::kPaneWritingOrder.begin(), tarnello::kPaneWritingOrder.end());
  std::vector<std::string_view> agent;
  for (const auto& def : kSettingsRecord) agent.push_back(def.key);
  // The pane's order differs from the agent's, yet sorting both gives equal lists, so the pane
  // holds each of the agent's distinct keys exactly once.
  EXPECT_NE(pane, agent);
  std::sort(pane.begin(), pane.end());
  std::sort(agent.begin(), agent.end());
  EXPECT_EQ(pane, agent);
}

class SettingsRecordFields : public AgentTest {};

// Each entry lands in its own field: distinct numbers in, the same numbers out.
TEST_F(SettingsRecordFields, EveryEntryMeetsItsField) {
  tarnello::SettingsValues values;
  // The numbers 10 + i make every entry distinct. Index 0 gives 10, the colour entries 11, 12 and
  // 13 pack to 0x0B0C0D, and size at index 5 gives both width and height 15.
  for (size_t i = 0; i < values.size(); ++i) values[i].number = static_cast<int32_t>(10 + i);
  values[SettingIndex(key::kToggleStatusKey)].text = "F9";
  SettingsModule::TakeRecord(values);

  using namespace SettingsModule;
  EXPECT_EQ(PointerStatus, 10);
  EXPECT_EQ(PointerSolidColor, 0x0B0C0D);
  EXPECT_EQ(PointerOpacity, 14);
  EXPECT_EQ(PointerWidth, 15);
  EXPECT_EQ(PointerHeight, 15);
  EXPECT_EQ(PointerRotation, 16);
  EXPECT_EQ(PointerShape, 17);
  EXPECT_EQ(PointerPulsation, 18);
  EXPECT_EQ(PointerPulsationMotion, 19);
  EXPECT_EQ(PointerSpin, 20);
  EXPECT_EQ(PointerSpinMotion, 21);
  EXPECT_EQ(ShortcutToggleStatusKey, "F9");
  // The hot-key entry's number 22 lands nowhere, so the modifiers continue at 23.
  EXPECT_EQ(ShortcutToggleStatusShift, 23);
  EXPECT_EQ(ShortcutToggleStatusControl, 24);
  EXPECT_EQ(ShortcutToggleStatusOption, 25);
  EXPECT_EQ(ShortcutToggleStatusCommand, 26);

  // FieldsAsRecord gives the string entry a zero number, so the expected record is set to match
  // before comparing.
  values[SettingIndex(key::kToggleStatusKey)].number = 0;
  EXPECT_EQ(FieldsAsRecord(), values);
}

}  // namespace
}  // namespace agenttest
