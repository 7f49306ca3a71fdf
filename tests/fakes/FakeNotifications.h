// The distributed notification center in one process: registrations, posts
// and deliveries as if another process had posted.
#pragma once

#include <string>
#include <vector>

#include "platform/notifications/NotificationCenter.h"
#include "tests/fakes/Journal.h"

namespace fakes {

class FakeNotifications : public platform::NotificationService {
 public:
  explicit FakeNotifications(Journal* journal) : journal_(journal) {}
  int Add(const std::string& name, const std::string& object, int suspensionBehavior,
          platform::NotificationCallback callback) override;
  void Remove(int registration) override;
  void Post(const std::string& name, const std::string& object, const platform::Dictionary& userInfo,
            bool deliverImmediately) override;

  // Delivers as if another process had posted it; returns the observers reached.
  int Deliver(const std::string& name, const std::string& object, const platform::Dictionary& userInfo = {});

  struct Registration {
    int id;
    std::string name, object;
    int behavior;
    platform::NotificationCallback callback;
  };
  struct Posted {
    std::string name, object;
    platform::Dictionary userInfo;
    bool deliverImmediately;
  };
  std::vector<Registration> registrations;
  std::vector<Posted> posted;
  // Posts reach this process's own observers too, as on the bus.
  bool loopBack = true;

 private:
  Journal* journal_;
  int nextId_ = 1;
};

}  // namespace fakes
