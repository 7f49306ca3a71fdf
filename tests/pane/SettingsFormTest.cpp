// The settings form: what a store writes and sends, what a load shows.
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QSlider>
#include <algorithm>

#include "shared/Identifiers.h"
#include "tests/pane/PaneFixture.h"

namespace panetest {
namespace {

using platform::Dictionary;
using platform::Value;

class SettingsFormTest : public PaneFixture {
 protected:
  // Calls the pane's setSettings action with a null sender, the same action the controls send, so
  // a test can store the form as it stands without touching a control.
  void Store() { pane->setSettings(nullptr); }
  // Returns the enabled state of the four modifier check boxes in the order Shift, Control,
  // Option, Command, so tests compare it with a vector of four bools.
  std::vector<bool> ModifiersEnabled() {
    std::vector<bool> v;
    for (auto* b : {pane->shortcutsToggleStatusShiftCheckBox, pane->shortcutsToggleStatusControlCheckBox,
                    pane->shortcutsToggleStatusOptionCheckBox, pane->shortcutsToggleStatusCommandCheckBox})
      v.push_back(b->isEnabled());
    return v;
  }
};

// Nothing is stored for the domain, so the click on shape cell 0 makes the first store; what is
// held must be exactly the keys of kSettingsRecord, each at its default except shape, and what was
// sent must equal what was held.
TEST_F(SettingsFormTest, WithNoDomainTheFirstStoreWritesAndSendsExactlyTheSeventeenKeys) {
  LoadView();
  Cell("appearanceShapeButtonMaxtrix", 0)->click();
  Dictionary held = Held();
  EXPECT_EQ(held.size(), 17u);
  for (const auto& def : tarnello::kSettingsRecord) EXPECT_EQ(held.count(std::string(def.key)), 1u) << def.key;
  EXPECT_EQ(LastSent(), held);
  Dictionary expected = fakes::DefaultSettingsRecord();
  expected["shape"] = 0;
  EXPECT_EQ(held, expected);
  EXPECT_TRUE(notifications->posted.back().deliverImmediately);
  EXPECT_EQ(notifications->posted.back().object, tarnello::kAgentBundleIdentifier);
}

TEST_F(SettingsFormTest, TheSettingsArePostedBeforeTheDomainIsReplacedAndNothingIsForcedToDisk) {
  LoadView();
  // The journal is cleared after the load so that only the click's post and defaults write are
  // searched for below.
  journal.clear();
  int syncs = defaults->synchronizeCalls;
  Cell("appearanceShapeButtonMaxtrix", 1)->click();
  auto post = std::find(journal.begin(), journal.end(), "post com.kestrovane.tarnello.Settings");
  auto set = std::find(journal.begin(), journal.end(), std::string("defaults set ") + kDomain);
  ASSERT_NE(post, journal.end());
  ASSERT_NE(set, journal.end());
  // The post's entry must come before the domain write's entry; an unchanged synchronizeCalls
  // count shows the store did not call synchronize.
  EXPECT_LT(post, set);
  EXPECT_EQ(defaults->synchronizeCalls, syncs);
}

TEST_F(SettingsFormTest, AnUnknownKeySurvivesEveryStoreAndTravelsInEveryMessage) {
  // The stored domain holds a key outside the settings record; after two changes, each of the two
  // settings posts and the held domain still carry it, which is why 18 keys are held rather than
  // 17.
  defaults->stored[kDomain] = {{"futureKey", "kept"}, {"shape", 1}};
  LoadView();
  Cell("appearanceShapeButtonMaxtrix", 2)->click();
  Widget<QSlider>("appearanceOpacitySlider")->setValue(80);
  EXPECT_EQ(SettingsPosts(), 2);
  for (const auto& p : notifications->posted)
    if (p.name == tarnello::notification::kSettings) {
      EXPECT_EQ(p.userInfo.at("futureKey"), Value("kept"));
    }
  EXPECT_EQ(Held().at("futureKey"), Value("kept"));
  EXPECT_EQ(Held().at("opacity"), Value(80));
  EXPECT_EQ(Held().size(), 18u);
}

TEST_F(SettingsFormTest, EveryColourComponentSurvivesALoadAndAStore) {
  LoadView();
  // All 256 values of red, with green running 255 down to 0 and blue as (n * 7) % 256; for n = 37,
  // green is 218 and blue is 259 % 256 = 3.
  for (int n = 0; n <= 255; ++n) {
    // The last store reaches the disk first, or the next load would write it over ours.
    defaults->WriteUnwritten();
    // Replaces the whole stored domain, so loadSettings sees only the three colour keys.
    defaults->stored[kDomain] = {{"colorRed", n}, {"colorGreen", 255 - n}, {"colorBlue", (n * 7) % 256}};
    pane->loadSettings();
    Store();
    EXPECT_EQ(Held().at("colorRed"), Value(n));
    EXPECT_EQ(Held().at("colorGreen"), Value(255 - n));
    EXPECT_EQ(Held().at("colorBlue"), Value((n * 7) % 256));
  }
}

TEST_F(SettingsFormTest, ColourComponentsBeyondTheirRangeAreStoredAsTheNearestValue) {
  // Out-of-range components clamp: 300 is written as 255 and -4 as 0, while 128 passes unchanged.
  defaults->stored[kDomain] = {{"colorRed", 300}, {"colorGreen", -4}, {"colorBlue", 128}};
  LoadView();
  Store();
  EXPECT_EQ(Held().at("colorRed"), Value(255));
  EXPECT_EQ(Held().at("colorGreen"), Value(0));
  EXPECT_EQ(Held().at("colorBlue"), Value(128));
}

TEST_F(SettingsFormTest, TwoColourKeysOfThreeShowRedAndTheNextStoreWritesIt) {
  // colorBlue is absent, so the well shows pure red instead of the two stored components, and the
  // store writes 255, 0, 0.
  defaults->stored[kDomain] = {{"colorRed", 10}, {"colorGreen", 200}};
  LoadView();
  EXPECT_EQ(pane->appearanceSolidColorWell->color(), platform::NSColor::colorWithDeviceRed(1, 0, 0, 1));
  Store();
  EXPECT_EQ(Held().at("colorRed"), Value(255));
  EXPECT_EQ(Held().at("colorGreen"), Value(0));
  EXPECT_EQ(Held().at("colorBlue"), Value(0));
}

TEST_F(SettingsFormTest, NoHotKeyDisablesTheModifiersWhoseStatesAreStillWritten) {
  // "-" is the popup's no-key item; with it, all four modifiers are disabled yet still stored,
  // Shift as stored and Command as 1 though it was never stored.
  defaults->stored[kDomain] = {{"toggleStatusKey", "-"}, {"toggleStatusShift", 1}};
  LoadView();
  EXPECT_EQ(ModifiersEnabled(), std::vector<bool>(4, false));
  Store();
  EXPECT_EQ(ModifiersEnabled(), std::vector<bool>(4, false));
  EXPECT_EQ(Held().at("toggleStatusShift"), Value(1));
  EXPECT_EQ(Held().at("toggleStatusCommand"), Value(1));
  // Choosing a key enables the modifiers, and the change itself stores F5 with no call to Store.
  Widget<QComboBox>("shortcutsToggleStatusPopupButton")->setCurrentText("F5");
  EXPECT_EQ(ModifiersEnabled(), std::vector<bool>(4, true));
  EXPECT_EQ(Held().at("toggleStatusKey"), Value("F5"));
}

TEST_F(SettingsFormTest, AMissingCommandKeyShowsCommandOnAndStoresOne) {
  defaults->stored[kDomain] = {{"toggleStatusCommand", 0}};
  LoadView();
  EXPECT_EQ(pane->shortcutsToggleStatusCommandCheckBox->state(), platform::NSOffState);
  // The second load's domain lacks toggleStatusCommand, and the check box turns on rather than
  // keeping the Off shown by the first load.
  defaults->stored[kDomain] = {{"status", 0}};
  pane->loadSettings();
  EXPECT_EQ(pane->shortcutsToggleStatusCommandCheckBox->state(), platform::NSOnState);
  Store();
  EXPECT_EQ(Held().at("toggleStatusCommand"), Value(1));
}

TEST_F(SettingsFormTest, AControlChangedBeforeTheFirstLoadStoresAndPostsNothing) {
  // Before LoadView, control changes post nothing and create no held domain.
  Cell("appearanceShapeButtonMaxtrix", 0)->click();
  Widget<QSlider>("appearanceSizeSlider")->setValue(100);
  EXPECT_EQ(SettingsPosts(), 0);
  EXPECT_EQ(defaults->held.count(kDomain), 0u);
}

TEST_F(SettingsFormTest, TheRotationLabelFollowsTheSliderAfterALoadAndAStore) {
  // The label reads "N degrees" both after a load and after a slider change, and the slider change
  // also stores the value.
  defaults->stored[kDomain] = {{"rotation", 45}};
  LoadView();
  EXPECT_EQ(pane->appearanceRotationAngleTextField->stringValue(), "45 degrees");
  Widget<QSlider>("appearanceRotationSlider")->setValue(90);
  EXPECT_EQ(pane->appearanceRotationAngleTextField->stringValue(), "90 degrees");
  EXPECT_EQ(Held().at("rotation"), Value(90));
}

// Stored values that no control can show: the form shows the default (or the
// nearest value a slider has) and the next store writes what it shows.
struct OddValue {
  // Test name suffix for the instantiation.
  const char* name;
  const char* key;
  // What is put into the domain before the load.
  Value stored;
  // What the next store must write for the key.
  Value written;
};

class OddValueTest : public SettingsFormTest, public ::testing::WithParamInterface<OddValue> {};

TEST_P(OddValueTest, ShowsWhatTheNextStoreWrites) {
  // Each case stores only its one key, so every other control shows its default.
  defaults->stored[kDomain] = {{GetParam().key, GetParam().stored}};
  LoadView();
  Store();
  EXPECT_EQ(Held().at(GetParam().key), GetParam().written);
}

// Shows the rules case by case: an out-of-range slider value takes the nearest end (720 becomes
// 359, 100000 becomes 256, -5 becomes 0), a real 33.9 becomes 33, a lowercase "f12" or the number
// 12 becomes "F12", a size given as the string "200" is written as 44, and true becomes 1.
INSTANTIATE_TEST_SUITE_P(
    Pane, OddValueTest,
    ::testing::Values(OddValue{"ShapeNine", "shape", 9, 3}, OddValue{"SpeedMinusOne", "spin", -1, 0},
                      OddValue{"StatusTwo", "status", 2, 0}, OddValue{"KeyF99", "toggleStatusKey", "F99", "F12"},
                      OddValue{"KeyLowerCase", "toggleStatusKey", "f12", "F12"},
                      OddValue{"KeyNumber", "toggleStatusKey", 12, "F12"},
                      OddValue{"RotationTooLarge", "rotation", 720, 359}, OddValue{"SizeHuge", "size", 100000, 256},
                      OddValue{"OpacityNegative", "opacity", -5, 0}, OddValue{"SizeAsString", "size", "200", 44},
                      OddValue{"OpacityAsReal", "opacity", 33.9, 33}, OddValue{"ShiftTrue", "toggleStatusShift", true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace panetest
