/*
 * Checks the agent's animation timer tick by tick on the fake platform: fade lengths, pulsation
 * phase, shape cross-fade, rotation easing and spin, when Shove starts or stops the timer, and
 * that any settings, even out-of-range ones, let it come to rest. Tests set the module globals
 * directly, call Shove, step the fake clock in 33 ms ticks and compare exact doubles, so a change
 * to the easing arithmetic shows up as a failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/app/Framework.h"
#include "tests/unit/AgentFixture.h"

namespace agenttest {
namespace {

using namespace DisplayModule;

class AnimationTimerTest : public AgentTest {
 protected:
  // Starts shown with defaults and lets everything settle, the pointer at rest.
  void StartSettled() {
    StartShownAt(300, 200);
    // The extra second ages the last pointer motion past the half second after which in-motion
    // speeds stop applying. The Shove then lets anything still pending settle.
    p.loop->Advance(1'000'000);
    DisplayUpdateTimer->Shove();
    TickUntilIdle();
    ASSERT_EQ(DisplayState, Shown);
    ASSERT_FALSE(TimerRunning());
  }
  void RawTick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      p.loop->Advance(33'000);
      // Calls Event_Action directly, so one step runs even when the timer has stopped, unlike
      // Tick.
      DisplayUpdateTimer->Event_Action();
    }
  }
};

TEST_F(AnimationTimerTest, FadeInEndsOnExactlyOneInItsTwentiethTick) {
  p.input->x = 300;
  Start();
  ASSERT_EQ(DisplayState, FadingIn);
  Tick(19);
  EXPECT_EQ(DisplayState, FadingIn);
  EXPECT_LT(DisplayStateOpacity, 1.0);
  Tick();
  EXPECT_EQ(DisplayState, Shown);
  // Exact equality: the fade must land on 1.0 itself, not merely near it.
  EXPECT_EQ(DisplayStateOpacity, 1.0);
}

TEST_F(AnimationTimerTest, FadeOutEndsHiddenWithTheWindowClosedAndTheTimerStopped) {
  ASSERT_NO_FATAL_FAILURE(StartSettled());
  TurnOffDisplay();
  Tick(19);
  EXPECT_EQ(DisplayState, FadingOut);
  // Counts frames before the last tick to show that the closing tick draws nothing.
  int frames = Window()->frames;
  Tick();
  EXPECT_EQ(DisplayState, Hidden);
  EXPECT_EQ(DisplayStateOpacity, 0.0);
  EXPECT_TRUE(Window()->closed);
  EXPECT_EQ(Window()->frames, frames);  // nothing drawn in the last tick
  EXPECT_FALSE(TimerRunning());
  EXPECT_FALSE(DisplayUpdateTimer->Working);
}

TEST_F(AnimationTimerTest, PulsationStartsAtZeroAndRecoversInElevenTicks) {
  p.input->x = 300;
  Start();
  EXPECT_EQ(PulsationOpacity, 0.0);
  Tick(10);
  EXPECT_LT(PulsationOpacity, 1.0);
  Tick();
  EXPECT_EQ(PulsationOpacity, 1.0);
  EXPECT_EQ(PulsationCosineX, 0);
}

TEST_F(AnimationTimerTest, FirstSlowTickAfterARecoveryStartsFromPhaseZero) {
  ASSERT_NO_FATAL_FAILURE(StartSettled());
  SettingsModule::PointerPulsation = Slow;
  DisplayUpdateTimer->Shove();
  ASSERT_TRUE(TimerRunning());
  Tick();
  // Slow moves the phase 9 degrees per tick from 0, and the expected opacity is (cos + 1) / 2 of
  // that angle.
  EXPECT_EQ(PulsationCosineX, 9);
  EXPECT_EQ(PulsationOpacity, (std::cos(9.0 * 3.141592653589793 / 180.0) + 1.0) / 2.0);
  // The phase stays within one turn however long it pulsates.
  SettingsModule::PointerPulsation = Fast;
  Tick(1000);
  EXPECT_GE(PulsationCosineX, 0);
  EXPECT_LT(PulsationCosineX, 360);
  EXPECT_TRUE(TimerRunning());
}

TEST_F(AnimationTimerTest, ShapeCrossFadeFigures) {
  ASSERT_NO_FATAL_FAILURE(StartSettled());
  auto& s = *CurrentShapeOpacities;
  SettingsModule::PointerShape = Disc;
  DisplayUpdateTimer->Shove();
  EXPECT_EQ(TickUntilIdle(), 11);
  // These are the exact doubles the cross-fade reaches, including the overshoot above 1 and below
  // 0.
  EXPECT_EQ(s[Disc], 1.0999999999999999);
  EXPECT_EQ(s[Target], -0.09999999999999987);

  SettingsModule::PointerShape = Target;
  DisplayUpdateTimer->Shove();
  EXPECT_EQ(TickUntilIdle(), 11);
  EXPECT_EQ(s[Target], 1.0);
  EXPECT_EQ(s[Disc], 2.7755575615628914e-17);
}

TEST_F(AnimationTimerTest, SteadySpinSettlesForwardInStepsOfTen) {
  ASSERT_NO_FATAL_FAILURE(StartSettled());
  struct Case {
    int from, setting, ticks;
    std::vector<int> path;  // the first values, where they matter
  };
  // Steps are +10, with a short last step, always forward through 360. For example, 200 to 30
  // covers 190 degrees in 19 ticks, and 1 to 0 takes 35 full steps to 351 and then one to 360, 36
  // in all.
  const Case cases[] = {
      {0, 25, 3, {10, 20, 25}},
      {355, 0, 1, {0}},
      {200, 30, 19, {210}},
      {1, 0, 36, {11}},
  };
  for (const auto& c : cases) {
    CurrentRotation = c.from;
    SettingsModule::PointerRotation = c.setting;
    DisplayUpdateTimer->Shove();
    std::vector<int> seen;
    int ticks = 0;
    // The cap of 100 ticks ends the loop if the timer never stops.
    while (TimerRunning() && ticks < 100) {
      Tick();
      ++ticks;
      seen.push_back(CurrentRotation);
    }
    EXPECT_EQ(ticks, c.ticks) << c.from << " -> " << c.setting;
    EXPECT_EQ(CurrentRotation, c.setting);
    for (size_t i = 0; i < c.path.size(); ++i) EXPECT_EQ(seen.at(i), c.path[i]);
  }
}

TEST_F(AnimationTimerTest, SpinSpeedsTurnAndWrap) {
  ASSERT_NO_FATAL_FAILURE(StartSettled());
  struct Case {
    int speed, from, after;
  };
  // One tick moves Slow 2 degrees, Medium 5 and Fast 10; Fast from 355 wraps to 5.
  for (const Case& c : {Case{Slow, 10, 12}, Case{Medium, 10, 15}, Case{Fast, 355, 5}}) {
    SettingsModule::PointerSpin = c.speed;
    CurrentRotation = c.from;
    RawTick();
    EXPECT_EQ(CurrentRotation, c.after);
  }
}

TEST_F(AnimationTimerTest, ShoveStartsOnceAndStopsEvenWhenStopped) {
  ASSERT_NO_FATAL_FAILURE(StartSettled());
  auto* timer = p.loop->timers.at(0);
  SettingsModule::PointerOpacity = 80;
  DisplayUpdateTimer->Shove();
  EXPECT_TRUE(DisplayUpdateTimer->Working);
  EXPECT_EQ(timer->mode, 2);
  // While working, the first fake timer runs in mode 2 with a 33 ms period. An unchanged restart
  // count shows that the second Shove left it alone.
  EXPECT_EQ(timer->period, 33);
  int restarts = timer->restarts;
  DisplayUpdateTimer->Shove();  // still something to do: keeps its rhythm
  EXPECT_EQ(timer->restarts, restarts);
  SettingsModule::PointerOpacity = 50;
  CurrentOpacity = 50.0;
  // With the opacity already at its setting there is nothing left to do, so Shove stops the timer,
  // and a further Shove keeps it stopped.
  DisplayUpdateTimer->Shove();
  EXPECT_FALSE(DisplayUpdateTimer->Working);
  EXPECT_EQ(timer->mode, 0);
  DisplayUpdateTimer->Shove();
  EXPECT_EQ(timer->mode, 0);
}

TEST_F(AnimationTimerTest, HiddenStopsTheTimerWhateverElseWouldAnimate) {
  p.input->x = 300;
  Start({{"status", 1}, {"spin", 3}, {"pulsation", 2}, {"opacity", 70}, {"size", 44}});
  // Work is pending in opacity, spin, pulsation and motion, yet Shove leaves the timer stopped
  // without clearing CursorInMotion.
  CurrentOpacity = 10;
  CursorInMotion = true;
  DisplayUpdateTimer->Shove();
  EXPECT_FALSE(TimerRunning());
  EXPECT_TRUE(CursorInMotion);
}

TEST_F(AnimationTimerTest, ExactComparisonOfOpacity) {
  ASSERT_NO_FATAL_FAILURE(StartSettled());
  // One ulp above 50 still counts as work: there is no tolerance.
  CurrentOpacity = std::nextafter(50.0, 100.0);
  DisplayUpdateTimer->Shove();
  EXPECT_TRUE(TimerRunning());
  CurrentOpacity = 50.0;
  DisplayUpdateTimer->Shove();
  EXPECT_FALSE(TimerRunning());
}

TEST_F(AnimationTimerTest, MotionSelectsTheInMotionSpeedsForHalfASecond) {
  ASSERT_NO_FATAL_FAILURE(StartSettled());
  SettingsModule::PointerSpinMotion = Fast;
  CurrentRotation = 0;
  SetCursorPos(500, 500);
  ASSERT_TRUE(TimerRunning());
  RawTick();
  // The in-motion speed is Fast, so the first tick adds 10. After 500 ms the motion has ended, and
  // the resting spin settles 10 to 20.
  EXPECT_EQ(CurrentRotation, 10);
  p.loop->Advance(500'000);
  RawTick();
  EXPECT_FALSE(CursorInMotion);
  EXPECT_EQ(CurrentRotation, 20);  // resting Steady spin settles forward through 360
}

// Every eased value lands exactly on its setting, so the timer stops.
TEST_F(AnimationTimerTest, EasedValuesComeToRestOnTheirSettings) {
  ASSERT_NO_FATAL_FAILURE(StartSettled());
  struct Case {
    int opacity, color, size;
  };
  const Case cases[] = {
      {13, 0x00FF00, 100}, {99, 0x123456, 45}, {0, 0xFFFFFF, 1}, {100, 0x000000, 300}, {21, 0xFF8000, 44},
  };
  for (const auto& c : cases) {
    SettingsModule::PointerOpacity = c.opacity;
    SettingsModule::PointerSolidColor = c.color;
    SettingsModule::PointerWidth = SettingsModule::PointerHeight = c.size;
    DisplayUpdateTimer->Shove();
    int ticks = TickUntilIdle();
    EXPECT_GT(ticks, 0);
    EXPECT_LT(ticks, 200) << c.opacity;
    EXPECT_EQ(CurrentOpacity, static_cast<double>(c.opacity));
    EXPECT_EQ(CurrentColor, c.color);
    EXPECT_EQ(CurrentWidth, c.size);
    EXPECT_EQ(CurrentHeight, c.size);
  }
}

// Settings from outside can hold any number: none of them may keep the timer
// running for ever or index outside the five shapes.
TEST_F(AnimationTimerTest, OutOfRangeSettingsLetTheTimerStop) {
  ASSERT_NO_FATAL_FAILURE(StartSettled());
  struct Case {
    const char* what;
    std::function<void()> set;
    std::function<void()> check;
  };
  using namespace SettingsModule;
  const Case cases[] = {
      {"rotation 400", [] { PointerRotation = 400; }, [] { EXPECT_EQ(CurrentRotation, 40); }},
      {"rotation -30", [] { PointerRotation = -30; }, [] { EXPECT_EQ(CurrentRotation, 330); }},
      {"rotation min", [] { PointerRotation = INT32_MIN; CurrentRotation = INT32_MAX; }, [] {}},
      {"spin 9", [] { PointerRotation = 0; PointerSpin = 9; PointerSpinMotion = -4; }, [] {}},
      {"pulsation 7", [] { PointerSpin = 0; PointerPulsation = 7; PointerPulsationMotion = 99; },
       [] { EXPECT_EQ(PulsationOpacity, 1.0); }},
      {"shape 12", [] { PointerShape = 12; },
       [] {
         for (double e : *CurrentShapeOpacities) EXPECT_LE(e, 0.0);
       }},
      {"shape -1", [] { PointerShape = -1; }, [] {}},
      {"size huge", [] { PointerShape = 3; PointerWidth = INT32_MAX; PointerHeight = INT32_MIN; },
       [] { EXPECT_EQ(CurrentWidth, INT32_MAX); }},
      {"opacity huge", [] { PointerWidth = PointerHeight = 44; PointerOpacity = INT32_MIN; },
       [] { EXPECT_EQ(CurrentOpacity, static_cast<double>(INT32_MIN)); }},
  };
  // Each case runs on what the one before left, which is why later cases reset fields that earlier
  // ones set, such as PointerRotation in "spin 9".
  for (const auto& c : cases) {
    c.set();
    DisplayUpdateTimer->Shove();
    p.loop->Advance(1'000'000);
    // The 5000-tick limit allows for long easing from extreme values; -1 would mean the timer
    // never stops.
    EXPECT_NE(TickUntilIdle(5000), -1) << c.what;
    c.check();
  }
}

// Random settings, random moments: once the pointer rests and speeds are
// Steady, the timer always stops.
TEST_F(AnimationTimerTest, RandomSettingsAlwaysSettle) {
  ASSERT_NO_FATAL_FAILURE(StartSettled());
  // A fixed seed repeats the same rounds, so a failing round number can be reproduced.
  std::mt19937 rng(20261214);
  auto any = [&] {
    // Mixes full 32-bit values, small values around zero, a wider band around zero, and byte
    // values.
    switch (rng() % 4) {
      case 0: return static_cast<int32_t>(rng());
      case 1: return static_cast<int32_t>(rng() % 9) - 2;
      case 2: return static_cast<int32_t>(rng() % 800) - 200;
      default: return static_cast<int32_t>(rng() % 256);
    }
  };
  using namespace SettingsModule;
  for (int round = 0; round < 300; ++round) {
    PointerOpacity = any();
    PointerSolidColor = platform::RGB(any(), any(), any());
    PointerWidth = any();
    PointerHeight = any();
    PointerRotation = any();
    PointerShape = any();
    // In about two rounds of three, every speed is 0. In the others, all four take one shared
    // random value, and pulsation and spin values of 1 to 3 are then reset to 0.
    PointerPulsation = PointerSpin = PointerPulsationMotion = PointerSpinMotion = (rng() % 3 == 0) ? any() : 0;
    if (PointerPulsation >= 1 && PointerPulsation <= 3) PointerPulsation = 0;
    if (PointerSpin >= 1 && PointerSpin <= 3) PointerSpin = 0;
    DisplayUpdateTimer->Shove();
    // A random number of ticks leaves some easing half done before time passes and the timer is
    // shoved again.
    Tick(static_cast<int>(rng() % 20));
    p.loop->Advance(1'000'000);
    DisplayUpdateTimer->Shove();
    ASSERT_NE(TickUntilIdle(10000), -1) << "round " << round;
  }
}

}  // namespace
}  // namespace agenttest
