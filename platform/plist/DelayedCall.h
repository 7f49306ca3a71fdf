// The backends' own timers: a call on the GLib default main context after a
// delay, the delays between tries of a store that keeps failing, and what a
// writer says of its stores. Nothing is scheduled while nothing waits, so an
// idle program is not woken.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/plist/DomainStore.h"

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

// What a writer says of its stores on stderr and when it tries them again,
// alike for the agent's preferences and the window's defaults. A failure is
// said when its cause is new; a try again that fails as before says nothing.
// While anything that can be tried again is held, one try waits.
class StoreTries {
 public:
  enum class Voice {
    // Its strip shows the failure: each change's failed store is said too,
    // and once that everything is stored again.
    Window,
    // Nothing else shows it: the first line says it is tried again, and each
    // subject (a file) stored after failing is said once.
    Agent,
  };

  StoreTries(std::string who, Voice voice, std::function<void()> tryAgain)
      : who_(std::move(who)), voice_(voice), retry_(std::move(tryAgain)) {}

  // How a store of subject (a file, or the login items' entries) went;
  // retrying: a try again, not a change's.
  void Report(const std::string& subject, const StoreOutcome& outcome, bool retrying);
  // After a round of stores: a try waits while retryable, else none, and
  // the delays start over.
  void Schedule(bool retryable);
  void Cancel() { retry_.Cancel(); }
  // At exit, after the last try: what is still held is lost, said once.
  void SayLeft(const std::string& subject, const std::string& cause);

 private:
  void Say(const std::string& line);

  std::string who_;
  Voice voice_;
  DelayedCall retry_;
  Backoff backoff_;
  std::map<std::string, std::string> failing_;  // subject -> the cause said
};

}  // namespace platform::plistfiles
