#include "platform/kit/DistributedNotificationCenter.h"

#include "platform/core/Service.h"
#include "platform/notifications/NotificationCenter.h"

namespace platform {
namespace {
constexpr int kSuspensionBehaviorCoalesce = 2;
}

NSDistributedNotificationCenter& NSDistributedNotificationCenter::defaultCenter() {
  static NSDistributedNotificationCenter center;
  return center;
}

void NSDistributedNotificationCenter::addObserver(NSObject* observer, Selector selector, const std::string& name,
                                                  const std::string& object) {
  int id = Service<NotificationService>::Get().Add(
      name, object, kSuspensionBehaviorCoalesce,
      [selector = std::move(selector)](const std::string& n, const std::string& o, const Dictionary& info) {
        // The wire carries no user info as an empty dictionary.
        selector(NSNotification{n, o, info.empty() ? std::nullopt : std::optional<Dictionary>(info)});
      });
  registrations_[observer].push_back(id);
}

void NSDistributedNotificationCenter::removeObserver(NSObject* observer) {
  auto it = registrations_.find(observer);
  if (it == registrations_.end()) return;
  if (Service<NotificationService>::Installed()) {
    auto& service = Service<NotificationService>::Get();
    for (int id : it->second) service.Remove(id);
  }
  registrations_.erase(it);
}

void NSDistributedNotificationCenter::postNotificationName(const std::string& name, const std::string& object) {
  postNotificationName(name, object, nullptr, false);
}

void NSDistributedNotificationCenter::postNotificationName(const std::string& name, const std::string& object,
                                                           const Dictionary* userInfo, bool deliverImmediately) {
  static const Dictionary none;
  Service<NotificationService>::Get().Post(name, object, userInfo ? *userInfo : none, deliverImmediately);
}

}  // namespace platform
