/*
 * Checks the loading and writing of stored settings through the fake preferences store.
 * LoadSettings takes the defaults unless the stored domain has a valid status. With a valid status
 * it reads each stored entry as it stands, with zero for missing or non-integer numbers, and it
 * also sets the shape cross-fade entries. WriteSettings writes the seventeen record keys in table
 * order and reports whether synchronising succeeded. Tests that load more than once mostly call
 * ResetModules between loads so each load starts from cleared globals.
 */
#include <gtest/gtest.h>

#include "tests/unit/AgentFixture.h"

namespace agenttest {
namespace {

using platform::Dictionary;
using platform::Value;
namespace key = tarnello::key;

class SettingsStoreTest : public AgentTest {
 protected:
  void Load(const Dictionary& stored) {
    // An empty dictionary stands for no stored domain at all, not an empty one.
    if (!stored.empty()) p.preferences->stored[kDomain] = stored;
    SettingsModule::LoadSettings();
  }
  std::vector<double> Shapes() const {
    auto& s = *DisplayModule::CurrentShapeOpacities;
    return {s.begin(), s.end()};
  }
};

TEST_F(SettingsStoreTest, DefaultsWhenStatusIsMissingOrInvalid) {
  // Each case has a status that is missing, a string, fractional or past 32 bits. The other
  // entries (opacity 90, size 100 or 80) are then ignored as well.
  Dictionary everythingButStatus = DefaultRecord();
  everythingButStatus.erase(std::string(key::kStatus));
  everythingButStatus[std::string(key::kOpacity)] = 90;
  Dictionary statusAsString = DefaultRecord();
  statusAsString[std::string(key::kStatus)] = "0";
  statusAsString[std::string(key::kSize)] = 100;
  Dictionary statusFractional = {{"status", Value(1.5)}, {"size", 80}};
  Dictionary statusTooLarge = {{"status", Value(1LL << 40)}, {"size", 80}};

  for (const Dictionary& stored : {Dictionary{}, everythingButStatus, statusAsString, statusFractional,
                                   statusTooLarge}) {
    ResetModules();
    p.preferences->stored.clear();
    Load(stored);
    using namespace SettingsModule;
    EXPECT_EQ(PointerStatus, 0);
    EXPECT_EQ(PointerSolidColor, 0xFF0000);
    EXPECT_EQ(PointerOpacity, 50);
    EXPECT_EQ(PointerWidth, 44);
    EXPECT_EQ(PointerHeight, 44);
    EXPECT_EQ(PointerRotation, 0);
    EXPECT_EQ(PointerShape, 3);
    EXPECT_EQ(PointerPulsation + PointerPulsationMotion + PointerSpin + PointerSpinMotion, 0);
    EXPECT_EQ(ShortcutToggleStatusKey, "F12");
    EXPECT_EQ(ShortcutToggleStatusShift + ShortcutToggleStatusControl + ShortcutToggleStatusOption, 0);
    EXPECT_EQ(ShortcutToggleStatusCommand, 1);
    // Only the default shape's entry, index 3, starts fully visible.
    EXPECT_EQ(Shapes(), (std::vector<double>{0, 0, 0, 1, 0}));
  }
  // Loading never writes.
  EXPECT_TRUE(p.preferences->setOrder.empty());
  EXPECT_TRUE(p.preferences->pending.empty());
}

TEST_F(SettingsStoreTest, StoredBranchReadsMissingIntegersAsZero) {
  // A valid status selects the stored branch, where every missing number is zero, even the command
  // modifier whose default is 1. Shape 0 then makes entry 0 visible.
  Load({{"status", 1}, {"toggleStatusKey", "F5"}});
  using namespace SettingsModule;
  EXPECT_EQ(PointerStatus, 1);
  EXPECT_EQ(PointerSolidColor, 0);
  EXPECT_EQ(PointerOpacity, 0);
  EXPECT_EQ(PointerWidth, 0);
  EXPECT_EQ(PointerHeight, 0);
  EXPECT_EQ(PointerShape, 0);
  EXPECT_EQ(ShortcutToggleStatusKey, "F5");
  EXPECT_EQ(ShortcutToggleStatusCommand, 0);
  EXPECT_EQ(Shapes(), (std::vector<double>{1, 0, 0, 0, 0}));
}

TEST_F(SettingsStoreTest, StoredValuesAreKeptAsTheyAre) {
  struct Case {
    Dictionary stored;
    std::function<void()> check;
  };
  using namespace SettingsModule;
  // Nothing is clamped: a rotation of 725 and an opacity of -5 are kept.
  const Case cases[] = {
      {{{"status", 2}}, [] { EXPECT_EQ(PointerStatus, 2); }},
      {{{"status", 0}, {"size", 60}}, [] { EXPECT_EQ(PointerWidth, 60); EXPECT_EQ(PointerHeight, 60); }},
      {{{"status", 0}, {"colorRed", 18}, {"colorGreen", 171}, {"colorBlue", 239}},
       [] { EXPECT_EQ(PointerSolidColor, 0x12ABEF); }},
      {{{"status", 0}, {"rotation", 725}, {"opacity", -5}},
       [] { EXPECT_EQ(PointerRotation, 725); EXPECT_EQ(PointerOpacity, -5); }},
      // A whole real counts as an integer; strings and booleans do not.
      {{{"status", Value(1.0)}, {"opacity", "80"}, {"spin", true}},
       [] { EXPECT_EQ(PointerStatus, 1); EXPECT_EQ(PointerOpacity, 0); EXPECT_EQ(PointerSpin, 0); }},
      // The hot-key name falls back to the pane's default when it is not a string.
      {{{"status", 0}}, [] { EXPECT_EQ(ShortcutToggleStatusKey, "F12"); }},
      {{{"status", 0}, {"toggleStatusKey", 12}}, [] { EXPECT_EQ(ShortcutToggleStatusKey, "F12"); }},
      {{{"status", 0}, {"toggleStatusKey", "-"}}, [] { EXPECT_EQ(ShortcutToggleStatusKey, "-"); }},
  };
  for (const auto& c : cases) {
    ResetModules();
    Load(c.stored);
    c.check();
  }
}

TEST_F(SettingsStoreTest, ShapeOutsideTheFiveShowsNothing) {
  // The shape is kept as stored, but with no matching entry every cross-fade entry stays zero.
  for (int shape : {-1, 5, 1000}) {
    Load({{"status", 0}, {"shape", shape}});
    EXPECT_EQ(SettingsModule::PointerShape, shape);
    EXPECT_EQ(Shapes(), (std::vector<double>{0, 0, 0, 0, 0}));
  }
}

TEST_F(SettingsStoreTest, WriteSetsTheSeventeenKeysInOrder) {
  // A key that is not in the record survives the write, giving 17 + 1 = 18 entries.
  p.preferences->stored[kDomain] = {{"status", 0}, {"someoneElses", "kept"}};
  SettingsModule::LoadSettings();
  using namespace SettingsModule;
  PointerStatus = 1;
  PointerSolidColor = 0x12ABEF;
  PointerWidth = 80;
  PointerHeight = 30;
  ShortcutToggleStatusKey = "F7";
  ASSERT_TRUE(SettingsModule::WriteSettings());

  // Compared with the table order, so any reordering of the writes shows up here.
  std::vector<std::string> order;
  for (const auto& def : tarnello::kSettingsRecord) order.emplace_back(def.key);
  EXPECT_EQ(p.preferences->setOrder, order);
  const Dictionary& d = p.preferences->stored[kDomain];
  EXPECT_EQ(d.at("status"), Value(1));
  // 0x12ABEF splits into 18, 171 and 239.
  EXPECT_EQ(d.at("colorRed"), Value(18));
  EXPECT_EQ(d.at("colorGreen"), Value(171));
  EXPECT_EQ(d.at("colorBlue"), Value(239));
  EXPECT_EQ(d.at("size"), Value(80));
  EXPECT_EQ(d.at("toggleStatusKey"), Value("F7"));
  EXPECT_EQ(d.at("someoneElses"), Value("kept"));
  EXPECT_EQ(d.size(), 18u);

  // Only the width travels: the next load gives a square.
  ResetModules();
  // Height 30 was never stored, so this load sets both sides from the stored width of 80.
  SettingsModule::LoadSettings();
  EXPECT_EQ(PointerWidth, 80);
  EXPECT_EQ(PointerHeight, 80);
}

TEST_F(SettingsStoreTest, WriteReportsTheSynchronise) {
  SettingsModule::LoadSettings();
  p.preferences->synchronizeSucceeds = false;
  EXPECT_FALSE(SettingsModule::WriteSettings());
  p.preferences->synchronizeSucceeds = true;
  EXPECT_TRUE(SettingsModule::WriteSettings());
}

}  // namespace
}  // namespace agenttest
