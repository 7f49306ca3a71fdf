// The application framework's event loop, clock, timers and modal message box.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

// A repeating or single-shot timer on the event loop, owned by a framework Timer.
class TimerBackend {
 public:
  virtual ~TimerBackend() = default;
  // Mode 0 stops the timer, 1 fires once after periodMs, 2 fires every periodMs.
  // Applying the same period and mode again leaves a running timer's rhythm alone.
  virtual void Apply(int periodMs, int mode) = 0;
};

class EventLoopService {
 public:
  virtual ~EventLoopService() = default;
  // Runs the loop until Quit; calls open once from inside the loop, first thing.
  virtual void Run(const std::function<void()>& open) = 0;
  // Ends Run (also when asked from a signal handler installed by the backend).
  virtual void Quit() = 0;
  // Runs a nested loop until done() is true or Quit was asked (modal boxes).
  // It serves the thread's current context: a modal box that made its own
  // context current lets nothing in but its own events, and everything else
  // (timers, notifications, pointer and key events) waits until it returns.
  virtual void RunUntil(const std::function<bool()>& done) = 0;
  // A monotonic clock in microseconds; only differences are meaningful.
  virtual double Microseconds() = 0;
  // A timer whose action runs on the loop; stopped until Apply starts it.
  virtual std::unique_ptr<TimerBackend> CreateTimer(std::function<void()> action) = 0;
};

// The framework's modal message box: returns once the user dismissed it.
class MessageBoxService {
 public:
  virtual ~MessageBoxService() = default;
  virtual void Show(const std::string& text) = 0;
};

}  // namespace platform
