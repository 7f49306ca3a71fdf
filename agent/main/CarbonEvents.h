// The two pointer listeners: the application's own event target (which also
// receives the status hot key) and the system-wide event monitor.
#pragma once

#include "platform/input/Input.h"

// Every mouse override returns what ReportPointer returns. The hot-key override reacts only to
// StatusToggleHotkeyID.
class CarbonAppEvents : public platform::CarbonApplicationEventsMBS {
 public:
  bool Event_MouseDown(float x, float y, int modifierKeys, int button, int clickCount, int chord) override;
  bool Event_MouseUp(float x, float y, int modifierKeys, int button, int clickCount, int chord) override;
  bool Event_MouseDragged(float x, float y, int modifierKeys, float deltaX, float deltaY, int button, int clickCount,
                          int chord) override;
  bool Event_MouseMoved(float x, float y, int modifierKeys, float deltaX, float deltaY) override;
  // Only id is compared; signature goes unused.
  void Event_HotKeyPressed(int signature, int id) override;
};

// Handles the same four mouse reports as CarbonAppEvents, without the hot key. InitializeAgent
// starts both listeners, so each of them may report.
class CarbonMonitor : public platform::CarbonMonitorEventsMBS {
 public:
  bool Event_MouseDown(float x, float y, int modifierKeys, int button, int clickCount, int chord) override;
  bool Event_MouseUp(float x, float y, int modifierKeys, int button, int clickCount, int chord) override;
  bool Event_MouseMoved(float x, float y, int modifierKeys, float deltaX, float deltaY) override;
  bool Event_MouseDragged(float x, float y, int modifierKeys, float deltaX, float deltaY, int button, int clickCount,
                          int chord) override;
};
