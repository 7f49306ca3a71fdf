/*
 * Forwards pointer positions from both listeners to the display module, and toggles the pointer
 * status on the status hot key. Every mouse handler of both classes funnels into ReportPointer.
 * The hot-key handler flips the stored status, applies it to the display and saves it.
 */
#include "agent/main/CarbonEvents.h"

#include "agent/display/DisplayModule.h"
#include "agent/main/MainModule.h"
#include "agent/settings/SettingsModule.h"
#include "platform/app/Framework.h"
#include "shared/Identifiers.h"

namespace {
// Every mouse report of either listener: follow the pointer unless hidden, and
// never consume the event.
bool ReportPointer(float x, float y) {
  // Skipping reports while Hidden also leaves the motion time untouched. TurnOnDisplay reads the
  // mouse position itself when it shows the window, so the skipped reports are not needed.
  if (DisplayModule::DisplayState != DisplayModule::Hidden) {
    // The float coordinates are rounded to whole pixels by the same CInt the window placement
    // uses.
    int32_t ix = platform::CInt(x);
    int32_t iy = platform::CInt(y);
    DisplayModule::SetCursorPos(ix, iy);
  }
  return false;
}
}  // namespace

bool CarbonAppEvents::Event_MouseDown(float x, float y, int, int, int, int) { return ReportPointer(x, y); }
bool CarbonAppEvents::Event_MouseUp(float x, float y, int, int, int, int) { return ReportPointer(x, y); }
bool CarbonAppEvents::Event_MouseDragged(float x, float y, int, float, float, int, int, int) {
  return ReportPointer(x, y);
}
bool CarbonAppEvents::Event_MouseMoved(float x, float y, int, float, float) { return ReportPointer(x, y); }

void CarbonAppEvents::Event_HotKeyPressed(int signature, int id) {
  using namespace DisplayModule;
  using namespace SettingsModule;
  // Any other hot-key id is ignored; the signature is not looked at.
  if (id != MainModule::StatusToggleHotkeyID) return;
  // Any status other than On becomes On, so On goes to Off and Off goes to On.
  PointerStatus = PointerStatus == tarnello::kStatusOn ? tarnello::kStatusOff : tarnello::kStatusOn;
  ApplyStatus(PointerStatus);
  // The pane is told only when the settings were actually written.
  if (WriteSettings()) MainModule::PostAgentUpdatedSettings();
}

bool CarbonMonitor::Event_MouseDown(float x, float y, int, int, int, int) { return ReportPointer(x, y); }
bool CarbonMonitor::Event_MouseUp(float x, float y, int, int, int, int) { return ReportPointer(x, y); }
bool CarbonMonitor::Event_MouseMoved(float x, float y, int, float, float) { return ReportPointer(x, y); }
bool CarbonMonitor::Event_MouseDragged(float x, float y, int, float, float, int, int, int) {
  return ReportPointer(x, y);
}
