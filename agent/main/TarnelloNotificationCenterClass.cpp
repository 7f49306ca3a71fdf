#include "agent/main/TarnelloNotificationCenterClass.h"

#include "agent/display/DisplayModule.h"
#include "agent/display/DisplayUpdateTimerClass.h"
#include "agent/main/MainModule.h"
#include "agent/settings/SettingsModule.h"
#include "agent/update/VersionInfoModule.h"
#include "platform/app/Framework.h"
#include "shared/Identifiers.h"

std::optional<int32_t> TarnelloNotificationCenterClass::CFObjToInt(const platform::Value* o) {
  int32_t v = 0;
  if (!o || !platform::AsInt32(*o, &v)) return std::nullopt;
  return v;
}

std::optional<std::string> TarnelloNotificationCenterClass::CFObjToStr(const platform::Value* o) {
  if (!o || !o->IsString()) return std::nullopt;
  return o->AsString();
}

void TarnelloNotificationCenterClass::Event_Received(const std::string& name, const std::string&,
                                                     const platform::Dictionary& userInfo) {
  namespace n = tarnello::notification;
  if (name == n::kHandshake) {
    MainModule::PostHandshake();
  } else if (name == n::kCheckForUpdate) {
    VersionInfoModule::CheckVersionUpdate();
  } else if (name == n::kSettings) {
    TakeSettingsOver(userInfo);
  }
}

void TarnelloNotificationCenterClass::TakeSettingsOver(const platform::Dictionary& userInfo) {
  namespace key = tarnello::key;
  auto lookup = [&](std::string_view k) -> const platform::Value* {
    auto it = userInfo.find(std::string(k));
    return it == userInfo.end() ? nullptr : &it->second;
  };
  auto integer = [&](std::string_view k) { return CFObjToInt(lookup(k)); };

  // Read everything first: a message that lacks a key or carries a wrong type
  // is ignored whole, so nothing is ever half-applied.
  auto status = integer(key::kStatus);
  auto red = integer(key::kColorRed);
  auto green = integer(key::kColorGreen);
  auto blue = integer(key::kColorBlue);
  auto opacity = integer(key::kOpacity);
  auto size = integer(key::kSize);
  auto rotation = integer(key::kRotation);
  auto shape = integer(key::kShape);
  auto pulsation = integer(key::kPulsation);
  auto pulsationMotion = integer(key::kPulsationMotion);
  auto spin = integer(key::kSpin);
  auto spinMotion = integer(key::kSpinMotion);
  auto hotKey = CFObjToStr(lookup(key::kToggleStatusKey));
  auto shift = integer(key::kToggleStatusShift);
  auto control = integer(key::kToggleStatusControl);
  auto option = integer(key::kToggleStatusOption);
  auto command = integer(key::kToggleStatusCommand);
  if (!(status && red && green && blue && opacity && size && rotation && shape && pulsation && pulsationMotion &&
        spin && spinMotion && hotKey && shift && control && option && command))
    return;

  using namespace SettingsModule;
  PointerStatus = *status;
  PointerSolidColor = platform::RGB(*red, *green, *blue);
  PointerOpacity = *opacity;
  PointerWidth = *size;
  PointerHeight = *size;
  PointerRotation = *rotation;
  PointerShape = *shape;
  PointerPulsation = *pulsation;
  PointerPulsationMotion = *pulsationMotion;
  PointerSpin = *spin;
  PointerSpinMotion = *spinMotion;
  ShortcutToggleStatusKey = *hotKey;
  ShortcutToggleStatusShift = *shift;
  ShortcutToggleStatusControl = *control;
  ShortcutToggleStatusOption = *option;
  ShortcutToggleStatusCommand = *command;

  DisplayModule::DisplayUpdateTimer->Shove();
  using namespace DisplayModule;
  if (PointerStatus == tarnello::kStatusOn && DisplayState != Shown)
    TurnOnDisplay();
  else if (PointerStatus == tarnello::kStatusOff && DisplayState != Hidden)
    TurnOffDisplay();
  MainModule::SetupHotKeys();
}
