// The agent's side of the messages with the settings pane: the observer of its
// three registrations and the center through which it posts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/notifications/NotificationCenter.h"

class TarnelloNotificationCenterClass : public platform::NotificationCenter {
 public:
  void Event_Received(const std::string& name, const std::string& object,
                      const platform::Dictionary& userInfo) override;

  // A number as a 32-bit integer; none when the value is absent, not a number
  // or beyond the 32-bit range.
  static std::optional<int32_t> CFObjToInt(const platform::Value* o);
  // A string's text; none when the value is absent or not a string.
  static std::optional<std::string> CFObjToStr(const platform::Value* o);

 private:
  void TakeSettingsOver(const platform::Dictionary& userInfo);
};
