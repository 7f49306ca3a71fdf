/*
 * Starts the agent and owns its long-lived objects: the notification center, the two pointer
 * listeners and the status hot key. InitializeAgent runs once, from App::Event_Open, in a fixed
 * order. It registers the message names, posts the handshake, loads the settings, seeds the
 * display state from them, makes the timer, shows the display if the status is On, and only then
 * starts the listeners. SetupHotKeys replaces the hot key on every call and uses the Reported
 * globals so that a repeated failure is not reported twice. The Post functions send named messages
 * to the pane's identifier.
 */
#include "agent/main/MainModule.h"

#include <utility>

#include "agent/display/DisplayModule.h"
#include "agent/display/DisplayUpdateTimerClass.h"
#include "agent/main/CarbonEvents.h"
#include "agent/main/TarnelloNotificationCenterClass.h"
#include "agent/settings/SettingsModule.h"
#include "agent/support/FunctModule.h"
#include "platform/app/Framework.h"
#include "platform/preferences/Preferences.h"
#include "shared/Identifiers.h"

namespace MainModule {

std::shared_ptr<TarnelloNotificationCenterClass> TarnelloNotificationCenter;
std::shared_ptr<CarbonAppEvents> iCarbonAppEvents;
std::shared_ptr<CarbonMonitor> iCarbonMonitor;
std::shared_ptr<platform::CarbonHotKeyMBS> StatusToggleHotkey;
bool StatusToggleHotkeyInUse = false;
int ReportedHotkeyFailure = -1;
bool HotkeyMessageUp = false;
std::string ReportedUnknownKeyName;

namespace {
// The identifiers are converted to strings once and reused by every post and registration.
const std::string kAgent(tarnello::kAgentBundleIdentifier);
const std::string kPane(tarnello::kPrefPaneBundleIdentifier);

// The kit's suspension behaviour "deliver immediately".
constexpr int kDeliverImmediately = 4;

constexpr std::pair<const char*, int> kShortcutKeyTable[] = {
    {"F1", 122}, {"F2", 120}, {"F3", 99},  {"F4", 118},  {"F5", 96},  {"F6", 97},  {"F7", 98},
    {"F8", 100}, {"F9", 101}, {"F10", 109}, {"F11", 103}, {"F12", 111}, {"F13", 105},
};
}  // namespace

// A linear search with exact, case-sensitive matching, so "f12" finds nothing and yields 0.
int ShortcutKeyCode(const std::string& name) {
  for (const auto& [n, code] : kShortcutKeyTable)
    if (name == n) return code;
  return 0;
}

void InitializeAgent() {
  // Created first, because PostHandshake and the stored-later handler both post through it.
  TarnelloNotificationCenter = std::make_shared<TarnelloNotificationCenterClass>();
  for (std::string_view name : {tarnello::notification::kHandshake, tarnello::notification::kCheckForUpdate,
                                tarnello::notification::kSettings})
    TarnelloNotificationCenter->Add(std::string(name), kAgent, kDeliverImmediately);

  PostHandshake();
  FunctModule::RegisterCarbonHelp();
  // Loaded before the display values below read the settings.
  SettingsModule::LoadSettings();
  // A hot-key store that failed and was stored by a later try is told to the
  // pane as any store is.
  platform::CFPreferences::SetStoredLaterHandler([](const std::string& domain) {
    if (domain == tarnello::kDomain) PostAgentUpdatedSettings();
  });

  using namespace DisplayModule;
  // The current values start at the settings, so the first show is not eased from zero. Shape
  // opacities still start at zero, and the rotation is copied unreduced; the timer brings it into
  // 0..359.
  CurrentOpacity = static_cast<double>(SettingsModule::PointerOpacity);
  CurrentColor = SettingsModule::PointerSolidColor;
  CurrentWidth = SettingsModule::PointerWidth;
  CurrentHeight = SettingsModule::PointerHeight;
  CurrentRotation = SettingsModule::PointerRotation;
  // Hidden makes TurnOnDisplay take its window-building branch.
  DisplayState = Hidden;
  DisplayStateOpacity = 0.0;

  // The timer must exist before TurnOnDisplay, which shoves it.
  auto timer = std::make_shared<DisplayUpdateTimerClass>();
  timer->Constructor();
  DisplayUpdateTimer = timer;

  if (SettingsModule::PointerStatus == tarnello::kStatusOn) TurnOnDisplay();
  // When the status is Off, this shove finds nothing to do, sets the timer's mode off and leaves
  // Working false.
  DisplayUpdateTimer->Shove();

  iCarbonAppEvents = std::make_shared<CarbonAppEvents>();
  iCarbonMonitor = std::make_shared<CarbonMonitor>();
  // Started last: each report goes to SetCursorPos, which needs both the window and the timer to
  // exist.
  iCarbonAppEvents->Listen();
  iCarbonMonitor->Listen();
}

void SetupHotKeys() {
  using namespace SettingsModule;
  // The old key is removed only if it was registered; a fresh object replaces it in every case.
  if (StatusToggleHotkeyInUse) StatusToggleHotkey->RemoveKey();
  StatusToggleHotkey = std::make_shared<platform::CarbonHotKeyMBS>();
  int keyCode = ShortcutKeyCode(ShortcutToggleStatusKey);
  // Forgetting the reported name once a valid name or none is set means a return to the same bad
  // name is logged again. For example "f12", then "F12", then "f12" logs twice.
  if (keyCode != 0 || ShortcutToggleStatusKey == tarnello::kShortcutKeyNone) ReportedUnknownKeyName.clear();
  if (keyCode == 0) ReportedHotkeyFailure = -1;
  if (ShortcutToggleStatusKey == tarnello::kShortcutKeyNone) {
    StatusToggleHotkeyInUse = false;
    return;
  }
  if (keyCode == 0) {
    // A typo ("f12") would otherwise take the A key from every application.
    StatusToggleHotkeyInUse = false;
    if (ShortcutToggleStatusKey != ReportedUnknownKeyName) {
      ReportedUnknownKeyName = ShortcutToggleStatusKey;
      platform::System::DebugLog("TarnelloAgent: no hot key registered: \"" + ShortcutToggleStatusKey +
                                 "\" is not a key name (F1 to F13, or -)");
    }
    return;
  }
  StatusToggleHotkeyInUse = true;
  int mask = 0;
  // Each modifier counts only when its setting is exactly 1.
  if (ShortcutToggleStatusShift == 1) mask += ShortcutModifierShift;
  if (ShortcutToggleStatusControl == 1) mask += ShortcutModifierControl;
  if (ShortcutToggleStatusOption == 1) mask += ShortcutModifierOption;
  if (ShortcutToggleStatusCommand == 1) mask += ShortcutModifierCommand;
  // Registered under StatusToggleHotkeyID, the id Event_HotKeyPressed compares against.
  StatusToggleHotkey->AddKey(keyCode, mask, platform::OSTypeFromStringMBS("KSTV"), StatusToggleHotkeyID);
  if (StatusToggleHotkey->LastError == 0) {
    ReportedHotkeyFailure = -1;
    return;
  }
  // Cleared before the box: a Settings message handled while it is up starts
  // from here, and what it registers must not be undone when the box goes.
  StatusToggleHotkeyInUse = false;
  // Packs the key and the modifiers into one value, e.g. key code 122 with mask 0 gives 122 ×
  // 65536 = 7995392.
  const int combination = keyCode << 16 | mask;
  // No second box while one is up, and none for the combination already reported.
  if (HotkeyMessageUp || combination == ReportedHotkeyFailure) return;
  ReportedHotkeyFailure = combination;
  HotkeyMessageUp = true;
  platform::MsgBox("The Hotkey could not be registered!");
  HotkeyMessageUp = false;
}

void PostHandshake() {
  TarnelloNotificationCenter->Post(std::string(tarnello::notification::kHandshake), kPane, nullptr, true);
}

void PostAgentUpdatedSettings() {
  TarnelloNotificationCenter->Post(std::string(tarnello::notification::kAgentUpdatedSettings), kPane, nullptr,
                                   true);
}

void PostUpdateCheckResponse(bool updateAvailable, const std::string& releaseString,
                             const std::string& downloadPage) {
  // Carries the three update-check values under their message keys.
  platform::Dictionary info;
  info[std::string(tarnello::notification::kUpdateAvailable)] = platform::Value(updateAvailable);
  info[std::string(tarnello::notification::kReleaseString)] = platform::Value(releaseString);
  info[std::string(tarnello::notification::kDownloadPage)] = platform::Value(downloadPage);
  TarnelloNotificationCenter->Post(std::string(tarnello::notification::kUpdateCheckResponse), kPane, &info, true);
}

}  // namespace MainModule
