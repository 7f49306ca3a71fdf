/*
 * Keeps the listener lists and the live hot-key registrations that a test drives. Send routes
 * pointer events to application or monitor sinks according to overOwnWindow. RegisterHotKey adds a
 * grab unless takenByOthers holds the combination, and the registration it returns erases that
 * grab when destroyed. PressHotKey delivers only to application sinks.
 */
#include "tests/fakes/FakeInput.h"

#include <algorithm>

namespace fakes {

void FakeInput::ListenApplication(platform::InputEventSink* sink) {
  journal_->push_back("listen application");
  appSinks.push_back(sink);
}

void FakeInput::ListenMonitor(platform::InputEventSink* sink) {
  journal_->push_back("listen monitor");
  monitorSinks.push_back(sink);
}

void FakeInput::StopListening(platform::InputEventSink* sink) {
  std::erase(appSinks, sink);
  std::erase(monitorSinks, sink);
}

class FakeHotKey : public platform::HotKeyRegistration {
 public:
  FakeHotKey(FakeInput* input, FakeInput::Grab g) : input_(input), grab_(g) {}
  // Erases only the first grab with the same key, modifiers and id, without comparing the
  // signature, so two identical registrations need two destructions. The log line is written even
  // when no grab matches, and the FakeInput must outlive the registration.
  ~FakeHotKey() override {
    input_->hotKeyLog.push_back("remove " + std::to_string(grab_.keyCode) + "/" + std::to_string(grab_.modifiers));
    auto& v = input_->grabs;
    for (auto it = v.begin(); it != v.end(); ++it)
      if (it->keyCode == grab_.keyCode && it->modifiers == grab_.modifiers && it->id == grab_.id) {
        v.erase(it);
        break;
      }
  }

 private:
  FakeInput* input_;
  FakeInput::Grab grab_;
};

std::unique_ptr<platform::HotKeyRegistration> FakeInput::RegisterHotKey(int keyCode, int modifiers,
                                                                        uint32_t signature, int id, int* error) {
  // Only the key code and modifiers decide a refusal, which sets error to 10 and returns no
  // registration.
  for (const auto& g : takenByOthers)
    if (g.keyCode == keyCode && g.modifiers == modifiers) {
      *error = 10;
      hotKeyLog.push_back("refused " + std::to_string(keyCode) + "/" + std::to_string(modifiers));
      return nullptr;
    }
  *error = 0;
  Grab g{keyCode, modifiers, signature, id};
  grabs.push_back(g);
  hotKeyLog.push_back("add " + std::to_string(keyCode) + "/" + std::to_string(modifiers));
  return std::make_unique<FakeHotKey>(this, g);
}

void FakeInput::Send(platform::MouseEvent e) {
  // The cast truncates toward zero, so 10.9 becomes 10 and -0.5 becomes 0.
  x = static_cast<int>(e.x);
  y = static_cast<int>(e.y);
  // The sink list is copied, so a sink that stops listening inside its callback does not disturb
  // the loop.
  auto sinks = overOwnWindow ? appSinks : monitorSinks;
  for (auto* s : sinks) s->OnMouseEvent(e);
}

void FakeInput::MoveTo(float px, float py) {
  platform::MouseEvent e;
  e.kind = platform::MouseEventKind::Moved;
  e.x = px;
  e.y = py;
  Send(e);
}

bool FakeInput::PressHotKey(int keyCode, int modifiers) {
  std::vector<Grab> hits;
  for (const auto& g : grabs)
    if (g.keyCode == keyCode && g.modifiers == modifiers) hits.push_back(g);
  // Matches are gathered and the sinks copied before any callback runs. Each match reaches each
  // sink, so two matches and three sinks give six OnHotKey calls.
  auto apps = appSinks;
  for (const auto& g : hits)
    for (auto* s : apps) s->OnHotKey(g.signature, g.id);
  // Returns true when any registration matched, even if no sink was listening.
  return !hits.empty();
}

}  // namespace fakes
