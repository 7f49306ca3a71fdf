#include "agent/settings/SettingsModule.h"

#include "agent/display/DisplayModule.h"
#include "platform/app/Framework.h"
#include "platform/preferences/Preferences.h"
#include "shared/Identifiers.h"

namespace SettingsModule {

int32_t PointerStatus = 0;
int32_t PointerSolidColor = 0;
int32_t PointerOpacity = 0;
int32_t PointerWidth = 0;
int32_t PointerHeight = 0;
int32_t PointerRotation = 0;
int32_t PointerShape = 0;
int32_t PointerPulsation = 0;
int32_t PointerPulsationMotion = 0;
int32_t PointerSpin = 0;
int32_t PointerSpinMotion = 0;
std::string ShortcutToggleStatusKey;
int32_t ShortcutToggleStatusShift = 0;
int32_t ShortcutToggleStatusControl = 0;
int32_t ShortcutToggleStatusOption = 0;
int32_t ShortcutToggleStatusCommand = 0;

namespace {
const std::string kDomain(tarnello::kDomain);
std::string Key(std::string_view k) { return std::string(k); }
}  // namespace

void LoadSettings() { LoadSettingsMac(); }

bool WriteSettings() { return WriteSettingsMac(); }

void LoadSettingsMac() {
  namespace key = tarnello::key;
  platform::CFPreferences prefs;
  int32_t status = prefs.CopyAppIntegerValue(Key(key::kStatus), kDomain);
  if (prefs.KeyExistsAndHasValidFormat) {
    PointerStatus = status;
    int32_t red = prefs.CopyAppIntegerValue(Key(key::kColorRed), kDomain);
    int32_t green = prefs.CopyAppIntegerValue(Key(key::kColorGreen), kDomain);
    int32_t blue = prefs.CopyAppIntegerValue(Key(key::kColorBlue), kDomain);
    PointerSolidColor = platform::RGB(red, green, blue);
    PointerOpacity = prefs.CopyAppIntegerValue(Key(key::kOpacity), kDomain);
    PointerWidth = prefs.CopyAppIntegerValue(Key(key::kSize), kDomain);
    PointerHeight = prefs.CopyAppIntegerValue(Key(key::kSize), kDomain);
    PointerRotation = prefs.CopyAppIntegerValue(Key(key::kRotation), kDomain);
    PointerShape = prefs.CopyAppIntegerValue(Key(key::kShape), kDomain);
    PointerPulsation = prefs.CopyAppIntegerValue(Key(key::kPulsation), kDomain);
    PointerPulsationMotion = prefs.CopyAppIntegerValue(Key(key::kPulsationMotion), kDomain);
    PointerSpin = prefs.CopyAppIntegerValue(Key(key::kSpin), kDomain);
    PointerSpinMotion = prefs.CopyAppIntegerValue(Key(key::kSpinMotion), kDomain);
    // A missing or non-string hot-key name would leave nothing to compare the
    // key table with; take the name the pane shows for a missing key.
    auto name = prefs.CopyAppValue(Key(key::kToggleStatusKey), kDomain);
    ShortcutToggleStatusKey = name && name->IsString() ? name->AsString() : "F12";
    ShortcutToggleStatusShift = prefs.CopyAppIntegerValue(Key(key::kToggleStatusShift), kDomain);
    ShortcutToggleStatusControl = prefs.CopyAppIntegerValue(Key(key::kToggleStatusControl), kDomain);
    ShortcutToggleStatusOption = prefs.CopyAppIntegerValue(Key(key::kToggleStatusOption), kDomain);
    ShortcutToggleStatusCommand = prefs.CopyAppIntegerValue(Key(key::kToggleStatusCommand), kDomain);
  } else {
    PointerStatus = tarnello::kStatusOn;
    PointerSolidColor = 0xFF0000;
    PointerOpacity = 50;
    PointerWidth = 44;
    PointerHeight = 44;
    PointerRotation = 0;
    PointerShape = DisplayModule::Target;
    PointerPulsation = 0;
    PointerPulsationMotion = 0;
    PointerSpin = 0;
    PointerSpinMotion = 0;
    ShortcutToggleStatusKey = "F12";
    ShortcutToggleStatusShift = 0;
    ShortcutToggleStatusControl = 0;
    ShortcutToggleStatusOption = 0;
    ShortcutToggleStatusCommand = 1;
  }
  auto& shapes = *DisplayModule::CurrentShapeOpacities;
  for (double& entry : shapes) entry = 0.0;
  // A stored code outside the five shapes has no entry: nothing is shown.
  if (double* entry = DisplayModule::ShapeOpacity(PointerShape)) *entry = 1.0;
}

bool WriteSettingsMac() {
  namespace key = tarnello::key;
  platform::CFPreferences prefs;
  auto set = [&](std::string_view k, platform::Value v) { prefs.SetAppValue(Key(k), v, kDomain); };
  set(key::kStatus, PointerStatus);
  set(key::kColorRed, (PointerSolidColor >> 16) & 255);
  set(key::kColorGreen, (PointerSolidColor >> 8) & 255);
  set(key::kColorBlue, PointerSolidColor & 255);
  set(key::kOpacity, PointerOpacity);
  set(key::kSize, PointerWidth);
  set(key::kRotation, PointerRotation);
  set(key::kShape, PointerShape);
  set(key::kPulsation, PointerPulsation);
  set(key::kPulsationMotion, PointerPulsationMotion);
  set(key::kSpin, PointerSpin);
  set(key::kSpinMotion, PointerSpinMotion);
  set(key::kToggleStatusKey, ShortcutToggleStatusKey);
  set(key::kToggleStatusShift, ShortcutToggleStatusShift);
  set(key::kToggleStatusControl, ShortcutToggleStatusControl);
  set(key::kToggleStatusOption, ShortcutToggleStatusOption);
  set(key::kToggleStatusCommand, ShortcutToggleStatusCommand);
  return prefs.AppSynchronize(kDomain);
}

}  // namespace SettingsModule
