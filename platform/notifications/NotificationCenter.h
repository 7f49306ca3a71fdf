// Distributed notifications between processes of the same user session.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace platform {

using NotificationCallback =
    std::function<void(const std::string& name, const std::string& object, const Dictionary& userInfo)>;

class NotificationService {
 public:
  virtual ~NotificationService() = default;
  // From its return on, every notification posted with this name and object
  // (by any process, this one included) reaches the callback on the event loop.
  // suspensionBehavior: 1 drop, 2 coalesce, 3 hold, 4 deliver immediately.
  // Returns a registration id for Remove.
  virtual int Add(const std::string& name, const std::string& object, int suspensionBehavior,
                  NotificationCallback callback) = 0;
  virtual void Remove(int registration) = 0;
  // Hands the notification to the session; no user info travels as an empty one.
  virtual void Post(const std::string& name, const std::string& object, const Dictionary& userInfo,
                    bool deliverImmediately) = 0;
};

// The kit's notification center: the observer of its own registrations and the
// poster of messages. Destroying it ends its registrations.
class NotificationCenter {
 public:
  NotificationCenter() = default;
  virtual ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  void Add(const std::string& name, const std::string& object, int flags);
  void Post(const std::string& name, const std::string& object, const Dictionary* userInfo,
            bool deliverImmediately);
  void CloseAll();

  // userInfo is empty when the poster sent none.
  virtual void Event_Received(const std::string& name, const std::string& object, const Dictionary& userInfo) {}

 private:
  std::vector<int> registrations_;
};

}  // namespace platform
