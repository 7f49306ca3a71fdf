/*
 * Gives each agent test a clean start and drives the agent through the fake platform. ResetModules
 * puts the module globals back, and Tick and TickUntilIdle advance the fake clock by 33 ms and
 * fire due timers in place of a real animation timer.
 */
#include "tests/unit/AgentFixture.h"

namespace agenttest {

void ResetModules() {
  // Zeros and an empty name, as before the load.
  SettingsModule::TakeRecord({});
  using namespace DisplayModule;
  DisplayState = 0;
  DisplayStateOpacity = CurrentOpacity = 0.0;
  CurrentColor = CurrentWidth = CurrentHeight = CurrentRotation = 0;
  // A fresh object, so a test never sees per-shape values that an earlier test left through the
  // shared pointer.
  CurrentShapeOpacities = std::make_shared<ShapeOpacities>();
  PulsationOpacity = 0.0;
  PulsationCosineX = CursorPosX = CursorPosY = 0;
  CursorInMotion = false;
  LastMotionMicroseconds = 0.0;
  MainModule::StatusToggleHotkeyInUse = false;
  MainModule::ReportedHotkeyFailure = -1;
  MainModule::HotkeyMessageUp = false;
  MainModule::ReportedUnknownKeyName.clear();
}

void ReleaseAll() {
  App app;
  ReleaseModules(app);
}

void AgentTest::Start(const platform::Dictionary& stored) {
  // An empty dictionary stores nothing, so the agent reads whatever the fake preferences already
  // hold.
  if (!stored.empty()) p.preferences->stored[kDomain] = stored;
  MainModule::InitializeAgent();
}

void AgentTest::StartShownAt(int x, int y) {
  p.input->x = x;
  p.input->y = y;
  Start();
  TickUntilIdle();
}

bool AgentTest::TimerRunning() const {
  return DisplayModule::DisplayUpdateTimer && DisplayModule::DisplayUpdateTimer->Mode() != 0;
}

void AgentTest::Tick(int n) {
  // Stops as soon as the timer stops, so extra ticks do nothing.
  for (int i = 0; i < n && TimerRunning(); ++i) {
    p.loop->Advance(33'000);
    p.loop->FireTimers();
  }
}

int AgentTest::TickUntilIdle(int limit) {
  for (int i = 0; i < limit; ++i) {
    if (!TimerRunning()) return i;
    p.loop->Advance(33'000);
    p.loop->FireTimers();
  }
  // Reaching the limit gives -1 if the timer still runs, or the limit itself if the last tick
  // stopped it: with 2000, stopping on tick 2000 returns 2000.
  return TimerRunning() ? -1 : limit;
}

int AgentTest::Posts(const std::string& name) const {
  int n = 0;
  for (const auto& post : p.notifications->posted)
    if (post.name == name) ++n;
  return n;
}

void AgentTest::SendSettings(const platform::Dictionary& record) {
  p.notifications->Deliver(std::string(tarnello::notification::kSettings), kAgent, record);
}

}  // namespace agenttest
