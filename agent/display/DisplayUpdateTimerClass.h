// The highlight's animation clock: one tick every 33 ms while anything changes.
#pragma once

#include "platform/app/Timer.h"

class DisplayUpdateTimerClass : public platform::Timer {
 public:
  // True exactly while Shove keeps the timer running.
  bool Working = false;

  void Event_Action() override;
  void Shove();
  void Constructor();
};
