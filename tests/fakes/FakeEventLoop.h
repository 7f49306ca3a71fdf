// The event loop, its clock and its timers, driven by the test: time moves
// only when the test advances it and timers fire only when it fires them.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/app/EventLoop.h"
#include "tests/fakes/Journal.h"

namespace fakes {

class FakeTimer;

class FakeEventLoop : public platform::EventLoopService {
 public:
  explicit FakeEventLoop(Journal* journal) : journal_(journal) {}
  void Run(const std::function<void()>& open) override;
  void Quit() override { quitRequested = true; }
  void RunUntil(const std::function<bool()>& done) override;
  double Microseconds() override { return now; }
  std::unique_ptr<platform::TimerBackend> CreateTimer(std::function<void()> action) override;

  // Fires every running timer once (in creation order).
  void FireTimers();
  void Advance(double microseconds) { now += microseconds; }
  std::vector<FakeTimer*> timers;

  double now = 1'000'000'000.0;
  bool quitRequested = false;
  bool ran = false;
  // Called by RunUntil each round, so that a test can dismiss a modal box.
  std::function<void()> onNestedLoop;

 private:
  Journal* journal_;
};

class FakeTimer : public platform::TimerBackend {
 public:
  FakeTimer(FakeEventLoop* loop, std::function<void()> action, Journal* journal)
      : loop_(loop), action_(std::move(action)), journal_(journal) {}
  ~FakeTimer() override;
  void Apply(int periodMs, int mode) override;
  void Fire() { action_(); }
  bool running() const { return mode != 0; }
  int period = 0;
  int mode = 0;
  int restarts = 0;  // times a stopped or re-timed timer was (re)started

 private:
  FakeEventLoop* loop_;
  std::function<void()> action_;
  Journal* journal_;
};

}  // namespace fakes
