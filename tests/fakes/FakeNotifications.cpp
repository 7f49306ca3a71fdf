/*
 * Keeps registrations in a list with ids counting up from 1. Post records every post and, with
 * loopBack on, passes it through Deliver, the same path a test uses for a post from another
 * process.
 */
#include "tests/fakes/FakeNotifications.h"


namespace fakes {

using platform::Dictionary;

int FakeNotifications::Add(const std::string& name, const std::string& object, int behavior,
                           platform::NotificationCallback callback) {
  journal_->push_back("observe " + name);
  registrations.push_back({nextId_, name, object, behavior, std::move(callback)});
  return nextId_++;
}

void FakeNotifications::Remove(int id) {
  // An unknown id is ignored.
  std::erase_if(registrations, [id](const Registration& r) { return r.id == id; });
}

void FakeNotifications::Post(const std::string& name, const std::string& object, const Dictionary& userInfo,
                             bool deliverImmediately) {
  journal_->push_back("post " + name);
  posted.push_back({name, object, userInfo, deliverImmediately});
  if (loopBack) Deliver(name, object, userInfo);
}

int FakeNotifications::Deliver(const std::string& name, const std::string& object, const Dictionary& userInfo) {
  // Name and object must match exactly. Callbacks are copied out first, so one that adds or
  // removes registrations does not change who is reached. The return value counts the callbacks
  // run.
  std::vector<platform::NotificationCallback> targets;
  for (const auto& r : registrations)
    if (r.name == name && r.object == object) targets.push_back(r.callback);
  for (auto& cb : targets) cb(name, object, userInfo);
  return static_cast<int>(targets.size());
}

}  // namespace fakes
