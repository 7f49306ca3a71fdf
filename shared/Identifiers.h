// Identifiers that the agent and the settings pane share: the preferences
// domain, the bundle identifiers, the notification names and the settings keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/Version.h"

namespace tarnello {

inline constexpr std::string_view kDomain = "com.kestrovane.tarnello";
inline constexpr std::string_view kAgentBundleIdentifier = "com.kestrovane.tarnello.agent";
inline constexpr std::string_view kPrefPaneBundleIdentifier = "com.kestrovane.tarnello.prefpane";
// The agent's program name: its bundle's executable, its windows' name.
inline constexpr std::string_view kAgentName = "TarnelloAgent";

namespace notification {
inline constexpr std::string_view kHandshake = "com.kestrovane.tarnello.Handshake";
inline constexpr std::string_view kSettings = "com.kestrovane.tarnello.Settings";
inline constexpr std::string_view kAgentUpdatedSettings = "com.kestrovane.tarnello.AgentUpdatedSettings";
inline constexpr std::string_view kCheckForUpdate = "com.kestrovane.tarnello.CheckForUpdate";
inline constexpr std::string_view kUpdateCheckResponse = "com.kestrovane.tarnello.UpdateCheckResponse";

// User-info keys of UpdateCheckResponse.
inline constexpr std::string_view kUpdateAvailable = "updateAvailable";
inline constexpr std::string_view kReleaseString = "releaseString";
inline constexpr std::string_view kDownloadPage = "downloadPage";
}  // namespace notification

namespace key {
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kColorRed = "colorRed";
inline constexpr std::string_view kColorGreen = "colorGreen";
inline constexpr std::string_view kColorBlue = "colorBlue";
inline constexpr std::string_view kOpacity = "opacity";
inline constexpr std::string_view kSize = "size";
inline constexpr std::string_view kRotation = "rotation";
inline constexpr std::string_view kShape = "shape";
inline constexpr std::string_view kPulsation = "pulsation";
inline constexpr std::string_view kPulsationMotion = "pulsationMotion";
inline constexpr std::string_view kSpin = "spin";
inline constexpr std::string_view kSpinMotion = "spinMotion";
inline constexpr std::string_view kToggleStatusKey = "toggleStatusKey";
inline constexpr std::string_view kToggleStatusShift = "toggleStatusShift";
inline constexpr std::string_view kToggleStatusControl = "toggleStatusControl";
inline constexpr std::string_view kToggleStatusOption = "toggleStatusOption";
inline constexpr std::string_view kToggleStatusCommand = "toggleStatusCommand";
}  // namespace key

// One entry of the settings record: its key and its default. Every value is a
// 32-bit integer except the hot-key name, a string.
struct SettingDefinition {
  std::string_view key;
  bool isString;
  int32_t defaultInt;
  std::string_view defaultString;
};

// The seventeen keys in the agent's order of writing.
inline constexpr std::array<SettingDefinition, 17> kSettingsRecord = {{
    {key::kStatus, false, 0, {}},
    {key::kColorRed, false, 255, {}},
    {key::kColorGreen, false, 0, {}},
    {key::kColorBlue, false, 0, {}},
    {key::kOpacity, false, 50, {}},
    {key::kSize, false, 44, {}},
    {key::kRotation, false, 0, {}},
    {key::kShape, false, 3, {}},
    {key::kPulsation, false, 0, {}},
    {key::kPulsationMotion, false, 0, {}},
    {key::kSpin, false, 0, {}},
    {key::kSpinMotion, false, 0, {}},
    {key::kToggleStatusKey, true, 0, "F12"},
    {key::kToggleStatusShift, false, 0, {}},
    {key::kToggleStatusControl, false, 0, {}},
    {key::kToggleStatusOption, false, 0, {}},
    {key::kToggleStatusCommand, false, 1, {}},
}};

inline constexpr std::size_t kSettingsCount = kSettingsRecord.size();

// The position of a key in kSettingsRecord; kSettingsCount for any other text.
constexpr std::size_t SettingIndex(std::string_view key) {
  for (std::size_t i = 0; i < kSettingsCount; ++i)
    if (kSettingsRecord[i].key == key) return i;
  return kSettingsCount;
}

// The pane writes the same seventeen keys in the order of its form.
inline constexpr std::array<std::string_view, 17> kPaneWritingOrder = {
    key::kStatus,         key::kColorRed,          key::kColorGreen,          key::kColorBlue,
    key::kRotation,       key::kOpacity,           key::kSize,                key::kShape,
    key::kPulsation,      key::kPulsationMotion,   key::kSpin,                key::kSpinMotion,
    key::kToggleStatusKey, key::kToggleStatusShift, key::kToggleStatusControl, key::kToggleStatusOption,
    key::kToggleStatusCommand,
};

// One value of the record: the number of an integer key, the text of the hot-key name.
struct SettingValue {
  int32_t number = 0;
  std::string text;
  bool operator==(const SettingValue&) const = default;
};

// A whole record, one value per entry of kSettingsRecord in its order.
using SettingsValues = std::array<SettingValue, kSettingsCount>;

inline SettingsValues DefaultSettingsValues() {
  SettingsValues values;
  for (std::size_t i = 0; i < kSettingsCount; ++i)
    values[i] = {kSettingsRecord[i].defaultInt, std::string(kSettingsRecord[i].defaultString)};
  return values;
}

// Status codes.
inline constexpr int32_t kStatusOn = 0;
inline constexpr int32_t kStatusOff = 1;

// The hot-key name that means "no hot key".
inline constexpr std::string_view kShortcutKeyNone = "-";

// Information-dictionary keys of a bundle.
inline constexpr std::string_view kHelpBookName = "Tarnello Help";
inline constexpr std::string_view kHelpAnchorMain = "TarnelloMain";

}  // namespace tarnello
