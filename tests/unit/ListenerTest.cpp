#include <gtest/gtest.h>

#include "tests/unit/AgentFixture.h"

namespace agenttest {
namespace {

using namespace DisplayModule;
using platform::MouseEvent;
using platform::MouseEventKind;

class ListenerTest : public AgentTest {
 protected:
  void SetUp() override {
    StartShownAt(300, 200);
  }
};

TEST_F(ListenerTest, EveryKindOfEventFollowsThePointerAndIsPassedOn) {
  for (auto kind : {MouseEventKind::Down, MouseEventKind::Up, MouseEventKind::Moved, MouseEventKind::Dragged}) {
    MouseEvent e;
    e.kind = kind;
    e.x = 500.4f;
    e.y = 600.5f;
    for (platform::InputEventSink* sink : p.input->appSinks) EXPECT_FALSE(sink->OnMouseEvent(e));
    for (platform::InputEventSink* sink : p.input->monitorSinks) EXPECT_FALSE(sink->OnMouseEvent(e));
    EXPECT_EQ(CursorPosX, 500);
    EXPECT_EQ(CursorPosY, 601);  // the one conversion: halves away from zero
    EXPECT_EQ(Window()->left, 478);
    CursorPosX = 0;
  }
}

TEST_F(ListenerTest, WhileHiddenNothingMovesAndEventsStillPassOn) {
  TurnOffDisplay();
  Tick(5);
  p.input->MoveTo(700, 700);
  EXPECT_EQ(CursorPosX, 700);  // still following while fading out
  TickUntilIdle();
  ASSERT_EQ(DisplayState, Hidden);
  MouseEvent e;
  e.x = 10;
  e.y = 20;
  for (platform::InputEventSink* sink : p.input->appSinks) EXPECT_FALSE(sink->OnMouseEvent(e));
  for (platform::InputEventSink* sink : p.input->monitorSinks) EXPECT_FALSE(sink->OnMouseEvent(e));
  EXPECT_EQ(CursorPosX, 700);
}

// The backend hands each report to one listener: the application's own
// target over the agent's windows, the monitor elsewhere. Either follows the
// pointer with one frame per report, and a press where the pointer already
// is brings no new motion.
TEST_F(ListenerTest, EachReportIsHandledOnceByTheListenerItReaches) {
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "over the agent's own window" : "over another program's window");
    p.input->overOwnWindow = own;
    p.loop->Advance(1'000'000);
    DisplayUpdateTimer->Shove();
    const int frames = Window()->frames;
    p.input->MoveTo(own ? 400 : 410, 300);
    ASSERT_FALSE(DisplayUpdateTimer->Working);
    EXPECT_EQ(Window()->frames, frames + 1);
    EXPECT_EQ(CursorPosX, own ? 400 : 410);
    const double stamp = LastMotionMicroseconds;
    EXPECT_EQ(stamp, p.loop->now);
    p.loop->Advance(10);
    MouseEvent press;
    press.kind = MouseEventKind::Down;
    press.x = own ? 400 : 410;
    press.y = 300;
    p.input->Send(press);
    EXPECT_EQ(LastMotionMicroseconds, stamp);
    EXPECT_EQ(Window()->frames, frames + 2);
  }
}

}  // namespace
}  // namespace agenttest
