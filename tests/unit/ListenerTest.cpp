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

TEST_F(ListenerTest, TheSecondListenerSeesNoNewMotion) {
  p.loop->Advance(1'000'000);
  DisplayUpdateTimer->Shove();
  p.input->MoveTo(400, 300);  // both listeners report it
  double stamp = LastMotionMicroseconds;
  EXPECT_EQ(stamp, p.loop->now);
  p.loop->Advance(10);
  MouseEvent press;
  press.kind = MouseEventKind::Down;
  press.x = 400;
  press.y = 300;
  p.input->Send(press);
  EXPECT_EQ(LastMotionMicroseconds, stamp);
}

}  // namespace
}  // namespace agenttest
