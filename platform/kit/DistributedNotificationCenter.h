// NSDistributedNotificationCenter over the notification service: observers
// are objects with a selector, removed all at once by removeObserver.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "platform/kit/Controls.h"

namespace platform {

struct NSNotification {
  std::string name;
  std::string object;
  std::optional<Dictionary> userInfo;  // none when the poster sent none
};

class NSDistributedNotificationCenter {
 public:
  using Selector = std::function<void(const NSNotification&)>;
  static NSDistributedNotificationCenter& defaultCenter();

  // Default suspension behaviour (coalesce), as addObserver:selector:name:object:.
  void addObserver(NSObject* observer, Selector selector, const std::string& name, const std::string& object);
  void removeObserver(NSObject* observer);
  void postNotificationName(const std::string& name, const std::string& object);
  void postNotificationName(const std::string& name, const std::string& object, const Dictionary* userInfo,
                            bool deliverImmediately);

 private:
  std::map<NSObject*, std::vector<int>> registrations_;
};

}  // namespace platform
