/*
 * Checks how the agent handles notifications from the pane. Handshakes are answered, settings
 * dictionaries are validated and then taken over whole or ignored, status values switch the
 * display, and an update check starts a request. Messages travel over the fake notification bus
 * under the agent's or the pane's object name, and SendSettings delivers a settings dictionary.
 * Fields() snapshots the sixteen setting globals, so a test can show that a rejected message left
 * every one of them as it was. SetUp clears the journal and the posted list, so each test sees
 * only its own effects.
 */
#include <gtest/gtest.h>

#include <random>

#include "tests/unit/AgentFixture.h"

namespace agenttest {
namespace {

using namespace DisplayModule;
using platform::Dictionary;
using platform::Value;
namespace n = tarnello::notification;

class PaneMessagesTest : public AgentTest {
 protected:
  void SetUp() override {
    StartShownAt(300, 200);
    p.journal.clear();
    p.notifications->posted.clear();
  }
  // A snapshot of the sixteen fields, to see that nothing changed.
  std::vector<std::string> Fields() const {
    using namespace SettingsModule;
    // Fifteen numbers and the hot-key name, all held as strings so that one vector can carry them.
    std::vector<std::string> f;
    for (int32_t v : {PointerStatus, PointerSolidColor, PointerOpacity, PointerWidth, PointerHeight, PointerRotation,
                      PointerShape, PointerPulsation, PointerPulsationMotion, PointerSpin, PointerSpinMotion,
                      ShortcutToggleStatusShift, ShortcutToggleStatusControl, ShortcutToggleStatusOption,
                      ShortcutToggleStatusCommand})
      f.push_back(std::to_string(v));
    f.push_back(ShortcutToggleStatusKey);
    return f;
  }
};

TEST_F(PaneMessagesTest, EachHandshakeGetsOneAnswer) {
  p.notifications->Deliver(std::string(n::kHandshake), kAgent);
  p.notifications->Deliver(std::string(n::kHandshake), kAgent);
  ASSERT_EQ(p.notifications->posted.size(), 2u);
  for (const auto& post : p.notifications->posted) {
    EXPECT_EQ(post.name, n::kHandshake);
    EXPECT_EQ(post.object, kPane);
  }
  // Another object never reaches the agent, nor does its own answer.
  EXPECT_EQ(p.notifications->Deliver(std::string(n::kHandshake), kPane), 0);
  EXPECT_EQ(p.notifications->Deliver(std::string(n::kSettings), "com.example.other", DefaultRecord()), 0);
  EXPECT_EQ(p.notifications->posted.size(), 2u);
}

TEST_F(PaneMessagesTest, SettingsAreTakenOverWhole) {
  Dictionary d = DefaultRecord();
  d["colorRed"] = 255;
  d["colorGreen"] = 128;
  d["colorBlue"] = 0;
  d["size"] = 60;
  d["opacity"] = 80;
  d["shape"] = 1;
  d["toggleStatusKey"] = "F5";
  d["toggleStatusShift"] = 1;
  d["unknownKey"] = "ignored";
  SendSettings(d);
  using namespace SettingsModule;
  // Red 255, green 128 and blue 0 pack as 0xFF8000, and the one size sets both width and height.
  EXPECT_EQ(PointerSolidColor, 0xFF8000);
  EXPECT_EQ(PointerWidth, 60);
  EXPECT_EQ(PointerHeight, 60);
  EXPECT_EQ(PointerOpacity, 80);
  EXPECT_EQ(PointerShape, 1);
  EXPECT_EQ(ShortcutToggleStatusKey, "F5");
  // The display values glide; the timer carries them.
  EXPECT_EQ(CurrentOpacity, 50.0);
  EXPECT_TRUE(TimerRunning());
  // The hot key is registered anew, and nothing is written or posted.
  ASSERT_EQ(p.input->grabs.size(), 1u);
  // After the message exactly one grab exists, for the new key with the modifiers from the record.
  EXPECT_EQ(p.input->grabs[0].keyCode, 96);
  EXPECT_EQ(p.input->grabs[0].modifiers, 0x200 + 0x100);
  EXPECT_TRUE(p.preferences->setOrder.empty());
  EXPECT_TRUE(p.notifications->posted.empty());
  TickUntilIdle();
  EXPECT_EQ(CurrentWidth, 60);
}

TEST_F(PaneMessagesTest, AnIncompleteOrMistypedMessageChangesNothing) {
  auto before = Fields();
  // Each case spoils one entry of an otherwise valid record. The spoilers are a missing key, a
  // string or boolean for a number, a number for the key name, a fractional real, a value past 32
  // bits, and a dictionary. The opacity change to 90 shows that valid entries sent alongside a bad
  // one are not applied.
  const std::vector<std::pair<std::string, Value>> spoilers = {
      {"status", Value()},             {"colorBlue", Value("0")},      {"size", Value(true)},
      {"toggleStatusKey", Value(12)},  {"opacity", Value(50.5)},       {"rotation", Value(1LL << 33)},
      {"toggleStatusCommand", Value(Dictionary{})},
  };
  for (const auto& [key, value] : spoilers) {
    Dictionary d = DefaultRecord();
    d["opacity"] = 90;
    if (value.IsNone())
      d.erase(key);
    else
      d[key] = value;
    p.journal.clear();
    SendSettings(d);
    EXPECT_EQ(Fields(), before) << key;
    EXPECT_TRUE(p.journal.empty()) << key;  // no Shove, no hot key, no display change
  }
  // An empty dictionary is also rejected and registers no hot key.
  SendSettings({});
  EXPECT_EQ(Fields(), before);
  EXPECT_TRUE(p.input->grabs.empty());
}

TEST_F(PaneMessagesTest, StatusSwitchesTheDisplayByTheRule) {
  struct Case {
    int state;
    int status;
    int expected;
  };
  // From Shown: on changes nothing, off fades out, any other status nothing.
  const Case cases[] = {{Shown, 0, Shown},         {Shown, 1, FadingOut},       {Shown, 2, Shown},
                        {FadingOut, 0, FadingIn},  {FadingOut, 1, FadingOut},   {FadingIn, 1, FadingOut},
                        {FadingIn, 0, FadingIn},   {Hidden, 1, Hidden},          {Hidden, 0, FadingIn},
                        {Hidden, 2, Hidden}};
  // Status 0 switches on and 1 switches off. From Hidden only 0 acts, and any other status leaves
  // every state as it is.
  for (const auto& c : cases) {
    // Hidden is reached the real way, by closing the window. Other states are forced directly,
    // after making sure a window exists, so the rule is tested from each state.
    if (c.state == Hidden) {
      TurnOffDisplay();
      TickUntilIdle();
    } else {
      if (DisplayState == Hidden) TurnOnDisplay();
      DisplayState = c.state;
    }
    Dictionary d = DefaultRecord();
    d["status"] = c.status;
    SendSettings(d);
    EXPECT_EQ(DisplayState, c.expected) << c.state << " with status " << c.status;
    TickUntilIdle();
  }
}

TEST_F(PaneMessagesTest, CheckForUpdateStartsOneRequestAndAnswersLater) {
  // Nothing is posted while the request is still open.
  p.notifications->Deliver(std::string(n::kCheckForUpdate), kAgent);
  ASSERT_EQ(p.http->requests.size(), 1u);
  EXPECT_TRUE(p.notifications->posted.empty());
}

// Random dictionaries from the bus: never a crash, never half-applied.
TEST_F(PaneMessagesTest, FuzzedSettingsAreAppliedWholeOrNotAtAll) {
  // A fixed seed keeps the 3000 rounds the same on every run, so a failing round number can be
  // replayed.
  std::mt19937 rng(4242);
  const auto keys = [] {
    std::vector<std::string> k;
    for (const auto& def : tarnello::kSettingsRecord) k.emplace_back(def.key);
    return k;
  }();
  // Eight kinds of value: wide integers, integers shifted past 32 bits, small integers, long
  // strings, booleans, reals that are sometimes whole, a dictionary, and short strings.
  auto randomValue = [&]() -> Value {
    switch (rng() % 8) {
      case 0: return Value(static_cast<int>(rng()));
      case 1: return Value(static_cast<long long>(rng()) << 20);
      case 2: return Value(static_cast<int>(rng() % 10) - 3);
      case 3: return Value(std::string(rng() % 5000, 'x'));
      case 4: return Value(rng() % 2 == 0);
      case 5: return Value(static_cast<double>(rng() % 100) / 3.0);
      case 6: return Value(Dictionary{{"a", 1}});
      default: return Value(std::string(rng() % 2 ? "F12" : "-"));
    }
  };
  int applied = 0;
  for (int round = 0; round < 3000; ++round) {
    Dictionary d = DefaultRecord();
    // Zero to three edits per round. A round with none sends the default record unchanged, which
    // is valid.
    int changes = static_cast<int>(rng() % 4);
    for (int i = 0; i < changes; ++i) {
      const std::string& k = keys[rng() % keys.size()];
      if (rng() % 5 == 0)
        d.erase(k);
      else
        d[k] = randomValue();
    }
    if (rng() % 10 == 0) d["extra" + std::to_string(round)] = randomValue();
    // Validity is worked out here from the record table: every key must be present, with a string
    // for the string entry and an int32-convertible value for the others. Extra keys do not count.
    bool valid = true;
    for (const auto& def : tarnello::kSettingsRecord) {
      auto it = d.find(std::string(def.key));
      int32_t ignored;
      if (it == d.end() || (def.isString ? !it->second.IsString() : !platform::AsInt32(it->second, &ignored)))
        valid = false;
    }
    auto before = Fields();
    SendSettings(d);
    if (valid) {
      ++applied;
      // A real opacity that passed the check is whole, so truncating it gives the stored number.
      EXPECT_EQ(SettingsModule::PointerOpacity, d.at("opacity").IsInteger() ? d.at("opacity").AsInteger()
                                                                              : int64_t(d.at("opacity").AsReal()));
      EXPECT_EQ(SettingsModule::ShortcutToggleStatusKey, d.at("toggleStatusKey").AsString());
    } else {
      ASSERT_EQ(Fields(), before) << "round " << round;
    }
    p.messageBox->shown.clear();
    // Zero to two ticks let the glides and fades started by applied records move on between
    // rounds.
    Tick(static_cast<int>(rng() % 3));
  }
  // Makes sure the valid branch ran often, not only the rejections.
  EXPECT_GT(applied, 300);
}

}  // namespace
}  // namespace agenttest
