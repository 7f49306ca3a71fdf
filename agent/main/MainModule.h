// The agent's start-up, its long-lived objects, the status hot key and the
// messages it posts to the settings pane.
#pragma once

#include <memory>
#include <string>

#include "platform/input/Input.h"

class TarnelloNotificationCenterClass;
class CarbonAppEvents;
class CarbonMonitor;

namespace MainModule {

extern std::shared_ptr<TarnelloNotificationCenterClass> TarnelloNotificationCenter;
extern std::shared_ptr<CarbonAppEvents> iCarbonAppEvents;
extern std::shared_ptr<CarbonMonitor> iCarbonMonitor;
extern std::shared_ptr<platform::CarbonHotKeyMBS> StatusToggleHotkey;
extern bool StatusToggleHotkeyInUse;
// What SetupHotKeys already told the user. The pane sends a Settings message
// per slider step, and the box's own loop delivers them: without these, a
// refused combination would stack one box inside the other.
extern int ReportedHotkeyFailure;  // key code << 16 | mask, -1 for none
extern bool HotkeyMessageUp;
extern std::string ReportedUnknownKeyName;

inline constexpr int StatusToggleHotkeyID = 0;

// The modifier masks under the design's names.
inline constexpr int ShortcutModifierShift = platform::kCarbonShiftKey;
inline constexpr int ShortcutModifierControl = platform::kCarbonControlKey;
inline constexpr int ShortcutModifierOption = platform::kCarbonOptionKey;
inline constexpr int ShortcutModifierCommand = platform::kCarbonCommandKey;

void InitializeAgent();
void SetupHotKeys();
void PostHandshake();
void PostUpdateCheckResponse(bool updateAvailable, const std::string& releaseString, const std::string& downloadPage);
void PostAgentUpdatedSettings();

// The Mac virtual key code of a hot-key name ("F1".."F13"), 0 for any other text.
// SetupHotKeys registers nothing for such a name: code 0 is the A key.
int ShortcutKeyCode(const std::string& name);

}  // namespace MainModule
