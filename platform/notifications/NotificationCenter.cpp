/*
 * Each Add keeps the service's registration id, so CloseAll, which the destructor also runs, can
 * remove every one. Post goes straight to the service.
 */
#include "platform/notifications/NotificationCenter.h"

#include "platform/core/Service.h"

namespace platform {

NotificationCenter::~NotificationCenter() { CloseAll(); }

void NotificationCenter::Add(const std::string& name, const std::string& object, int flags) {
  registrations_.push_back(Service<NotificationService>::Get().Add(
      name, object, flags,
      [this](const std::string& n, const std::string& o, const Dictionary& info) { Event_Received(n, o, info); }));
}

void NotificationCenter::Post(const std::string& name, const std::string& object, const Dictionary* userInfo,
                              bool deliverImmediately) {
  // A missing userInfo is sent as one shared empty dictionary.
  static const Dictionary none;
  Service<NotificationService>::Get().Post(name, object, userInfo ? *userInfo : none, deliverImmediately);
}

void NotificationCenter::CloseAll() {
  // Nothing registered means the service is not even looked up.
  if (registrations_.empty()) return;
  auto& service = Service<NotificationService>::Get();
  for (int id : registrations_) service.Remove(id);
  registrations_.clear();
}

}  // namespace platform
