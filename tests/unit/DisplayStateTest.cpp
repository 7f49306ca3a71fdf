/*
 * Checks the display's show and hide cycle through the fixture's fakes. Switching on from hidden
 * creates a click-through window centred on the pointer and starts a fade, switching off reverses
 * that fade in place, and pointer reports recentre the window. Each test starts the agent with the
 * pointer at (300, 200) and the display hidden. It then drives the agent with TurnOnDisplay,
 * TurnOffDisplay, cursor reports and ticks, and reads the module globals and the fake window
 * afterwards. The journal records timer activity, so counting its entries shows whether a call
 * shoved the timer.
 */
#include <gtest/gtest.h>

#include "tests/unit/AgentFixture.h"

namespace agenttest {
namespace {

using namespace DisplayModule;

class DisplayStateTest : public AgentTest {
 protected:
  void SetUp() override {
    p.input->x = 300;
    p.input->y = 200;
    Start({{"status", 1}, {"size", 44}, {"opacity", 50}, {"shape", 3}});  // hidden at start
  }
  // Counts journal entries that begin with "timer"; rfind at position 0 is a prefix test, so each
  // such entry adds one.
  int TimerApplies() const {
    int n = 0;
    for (const auto& e : p.journal) n += e.rfind("timer", 0) == 0;
    return n;
  }
};

TEST_F(DisplayStateTest, SwitchOnFromHiddenMakesACentredWindowAndFadesIn) {
  ASSERT_EQ(DisplayState, Hidden);
  ASSERT_EQ(p.windows->created, 0);
  TurnOnDisplay();
  EXPECT_EQ(DisplayState, FadingIn);
  EXPECT_EQ(DisplayStateOpacity, 0.0);
  fakes::FakeWindow* w = Window();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->shown);
  EXPECT_TRUE(w->transparent);
  EXPECT_TRUE(w->ignoreClicks);
  EXPECT_TRUE(w->noShadow);
  EXPECT_EQ(w->layout.title, "Tarnello");
  EXPECT_EQ(w->width, 44);
  EXPECT_EQ(w->height, 44);
  // Centred on the pointer: 300 - 44/2 = 278 and 200 - 44/2 = 178.
  EXPECT_EQ(w->left, 278);
  EXPECT_EQ(w->top, 178);
  EXPECT_TRUE(TimerRunning());
  // The first report at a new place counts as a move.
  EXPECT_TRUE(CursorInMotion);
}

TEST_F(DisplayStateTest, FadesReverseFromTheFactorReachedInTheSameWindow) {
  TurnOnDisplay();
  Tick(10);
  double reached = DisplayStateOpacity;
  ASSERT_GT(reached, 0.4);
  TurnOffDisplay();
  EXPECT_EQ(DisplayState, FadingOut);
  // The fade keeps the factor already reached instead of restarting, so reversing mid-fade causes
  // no jump.
  EXPECT_EQ(DisplayStateOpacity, reached);
  Tick(3);
  double lowered = DisplayStateOpacity;
  TurnOnDisplay();
  EXPECT_EQ(DisplayState, FadingIn);
  EXPECT_EQ(DisplayStateOpacity, lowered);
  EXPECT_EQ(p.windows->created, 1);
}

TEST_F(DisplayStateTest, EachShowFromHiddenMakesANewWindowAndReleasesTheOld) {
  TurnOnDisplay();
  TickUntilIdle();
  TurnOffDisplay();
  TickUntilIdle();
  ASSERT_EQ(DisplayState, Hidden);
  ASSERT_EQ(p.windows->windows.size(), 1u);  // closed but still referenced
  EXPECT_TRUE(Window()->closed);
  TurnOnDisplay();
  EXPECT_EQ(p.windows->created, 2);
  EXPECT_EQ(p.windows->windows.size(), 1u);  // the first one is gone
  EXPECT_FALSE(Window()->closed);
}

TEST_F(DisplayStateTest, CentringUsesTheGlidingSizeAndTheOneConversion) {
  TurnOnDisplay();
  struct Case {
    int width, height, x, y, left, top;
  };
  const Case cases[] = {
      {44, 44, 100, 100, 78, 78},
      {45, 45, 100, 100, 78, 78},    // 77.5 rounds away from zero
      {45, 45, -100, -50, -123, -73},  // -122.5 likewise
      {44, 44, 5, 3, -17, -19},      // near the edge: negative, unchanged
      {0, 0, 10, 10, 10, 10},
  };
  // CurrentWidth and CurrentHeight are set directly, without a tick, so each report centres with
  // the gliding size rather than the size the window was made with.
  for (const auto& c : cases) {
    CurrentWidth = c.width;
    CurrentHeight = c.height;
    SetCursorPos(c.x, c.y);
    EXPECT_EQ(Window()->left, c.left) << c.width << " at " << c.x;
    EXPECT_EQ(Window()->top, c.top) << c.height << " at " << c.y;
  }
  // The window keeps the size it was made with.
  EXPECT_EQ(Window()->width, 44);
}

TEST_F(DisplayStateTest, ARepeatedPositionRecentresWithoutMarkingMotion) {
  TurnOnDisplay();
  TickUntilIdle();
  ASSERT_FALSE(TimerRunning());
  // Advancing a second makes the next motion stamp differ from any earlier one.
  p.loop->Advance(1'000'000);
  SetCursorPos(400, 400);
  double stamp = LastMotionMicroseconds;
  EXPECT_EQ(stamp, p.loop->now);
  int applies = TimerApplies();
  int frames = Window()->frames;
  p.loop->Advance(100);
  SetCursorPos(400, 400);
  EXPECT_EQ(LastMotionMicroseconds, stamp);
  EXPECT_EQ(TimerApplies(), applies);  // no Shove
  EXPECT_EQ(Window()->frames, frames + 1);  // idle timer: drawn at once
}

TEST_F(DisplayStateTest, MovesDrawOnlyWhileTheTimerIsIdleAndShoveOnlyOnAFlagChange) {
  TurnOnDisplay();
  ASSERT_TRUE(TimerRunning());
  int frames = Window()->frames;
  SetCursorPos(310, 210);
  EXPECT_EQ(Window()->frames, frames);  // the next tick draws

  TickUntilIdle();
  p.loop->Advance(1'000'000);
  DisplayUpdateTimer->Shove();  // clears the motion flag
  ASSERT_FALSE(CursorInMotion);
  int applies = TimerApplies();
  SetCursorPos(320, 220);  // flag False -> True: one Shove
  EXPECT_EQ(TimerApplies(), applies + 1);
  SetCursorPos(330, 230);  // already moving: none
  EXPECT_EQ(TimerApplies(), applies + 1);
}

TEST_F(DisplayStateTest, SwitchOnAtTheOriginRecordsNoMotion) {
  p.input->x = 0;
  p.input->y = 0;
  // The origin is not a new place for the first report, so no move is seen and the motion stamp
  // stays at zero.
  TurnOnDisplay();
  EXPECT_FALSE(CursorInMotion);
  EXPECT_EQ(LastMotionMicroseconds, 0.0);
}

TEST_F(DisplayStateTest, TransparencyFailureIsReportedAndTheWindowStillWorks) {
  p.windows->transparencyWorks = false;
  TurnOnDisplay();
  // Without transparency the window is still shown but keeps its clicks and its shadow, and one
  // error box is raised.
  ASSERT_EQ(p.messageBox->shown, std::vector<std::string>{"An error occured."});
  EXPECT_TRUE(Window()->shown);
  EXPECT_FALSE(Window()->ignoreClicks);
  EXPECT_FALSE(Window()->noShadow);
  TickUntilIdle();
  TurnOffDisplay();
  TickUntilIdle();
  // Showing from hidden makes a new window, which tries transparency again and so reports again.
  TurnOnDisplay();
  EXPECT_EQ(p.messageBox->shown.size(), 2u);  // once per window
}

}  // namespace
}  // namespace agenttest
