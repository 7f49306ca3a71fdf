/*
 * Runs the fake loop synchronously and keeps a list of live timers. Each FakeTimer is added by
 * CreateTimer and removes itself when destroyed, and FireTimers fires the running ones on demand.
 */
#include "tests/fakes/FakeEventLoop.h"

#include <algorithm>

namespace fakes {

void FakeEventLoop::Run(const std::function<void()>& open) {
  ran = true;
  open();
}

void FakeEventLoop::RunUntil(const std::function<bool()>& done) {
  // Capped at 1000 passes, so a condition that never comes true cannot hang a test.
  for (int i = 0; i < 1000 && !done() && !quitRequested; ++i)
    if (onNestedLoop) onNestedLoop();
}

std::unique_ptr<platform::TimerBackend> FakeEventLoop::CreateTimer(std::function<void()> action) {
  auto t = std::make_unique<FakeTimer>(this, std::move(action), journal_);
  timers.push_back(t.get());
  return t;
}

void FakeEventLoop::FireTimers() {
  // Works on a copy because firing may destroy or create timers; a destroyed timer is skipped.
  auto snapshot = timers;
  for (FakeTimer* t : snapshot)
    if (std::find(timers.begin(), timers.end(), t) != timers.end() && t->running()) t->Fire();
}

FakeTimer::~FakeTimer() { std::erase(loop_->timers, this); }

void FakeTimer::Apply(int p, int m) {
  // Starting from mode 0, Apply(500,1) counts a restart, Apply(500,2) does not, and Apply(250,2)
  // does.
  if (m != 0 && (mode == 0 || p != period)) ++restarts;
  period = p;
  mode = m;
  journal_->push_back("timer " + std::to_string(m));
}

}  // namespace fakes
