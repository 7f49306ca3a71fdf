// The framework Timer: a period in milliseconds, a mode and an Action event.
#pragma once

#include <memory>

#include "platform/app/EventLoop.h"

namespace platform {

class Timer {
 public:
  static constexpr int kModeOff = 0;
  static constexpr int kModeSingle = 1;
  static constexpr int kModeMultiple = 2;

  Timer();
  virtual ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  int Period() const { return period_; }
  void SetPeriod(int ms);
  // A new timer is off (mode 0) with a period of 1000 ms.
  int Mode() const { return mode_; }
  void SetMode(int mode);

  virtual void Event_Action() {}

 private:
  int period_ = 1000;
  int mode_ = kModeOff;
  std::unique_ptr<TimerBackend> backend_;
};

}  // namespace platform
