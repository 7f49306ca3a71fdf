/*
 * Turns notifications from the settings pane into agent actions: Event_Received matches the name
 * against three notification names and runs the handshake, the update check or the settings
 * take-over. The settings take-over walks kSettingsRecord and reads each key from userInfo with
 * CFObjToStr or CFObjToInt. Only when every key converts does it hand the record to SettingsModule
 * and then refresh the held store, the display timer, the pointer status and the hot keys, in that
 * order.
 */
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

// The object argument is unused, and any other notification name is ignored.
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
  // Read everything first: a message that lacks a key or carries a wrong type
  // is ignored whole, so nothing is ever half-applied.
  tarnello::SettingsValues values;
  // values is filled by position, so values[i] always belongs to kSettingsRecord[i], the layout
  // TakeRecord reads.
  for (size_t i = 0; i < tarnello::kSettingsRecord.size(); ++i) {
    const auto& def = tarnello::kSettingsRecord[i];
    auto it = userInfo.find(std::string(def.key));
    // A missing key becomes nullptr, which both converters turn into none, so it ends the
    // take-over like a wrongly typed value.
    const platform::Value* value = it == userInfo.end() ? nullptr : &it->second;
    if (def.isString) {
      auto text = CFObjToStr(value);
      if (!text) return;
      values[i].text = *text;
    } else {
      auto number = CFObjToInt(value);
      if (!number) return;
      values[i].number = *number;
    }
  }
  SettingsModule::TakeRecord(values);
  SettingsModule::RenewHeldSettings();

  // These steps come after TakeRecord so that anything they read from SettingsModule sees the new
  // values.
  DisplayModule::DisplayUpdateTimer->Shove();
  DisplayModule::ApplyStatus(SettingsModule::PointerStatus);
  MainModule::SetupHotKeys();
}
