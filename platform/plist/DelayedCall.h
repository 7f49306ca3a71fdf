// The backends' own timers: a call on the GLib default main context after a
// delay, and the delays between tries of a store that keeps failing. Nothing
// is scheduled while nothing waits, so an idle program is not woken.
#pragma once

#include <functional>

typedef struct _GSource GSource;

namespace platform::plistfiles {

class DelayedCall {
 public:
  explicit DelayedCall(std::function<void()> call) : call_(std::move(call)) {}
  ~DelayedCall() { Cancel(); }
  DelayedCall(const DelayedCall&) = delete;
  DelayedCall& operator=(const DelayedCall&) = delete;

  // Replaces a call already waiting.
  void Start(unsigned delayMs);
  // Starts only when none is waiting.
  void StartUnlessPending(unsigned delayMs) {
    if (!Pending()) Start(delayMs);
  }
  void Cancel();
  bool Pending() const { return source_ != nullptr; }

 private:
  static int Fire(void* self);
  std::function<void()> call_;
  GSource* source_ = nullptr;
};

// A few seconds, then twice as long after each failure, up to half a minute.
class Backoff {
 public:
  static constexpr unsigned kFirstMs = 2000, kLastMs = 32000;
  unsigned Next() {
    unsigned delay = next_;
    next_ = next_ >= kLastMs / 2 ? kLastMs : next_ * 2;
    return delay;
  }
  void Reset() { next_ = kFirstMs; }

 private:
  unsigned next_ = kFirstMs;
};

}  // namespace platform::plistfiles
