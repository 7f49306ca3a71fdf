// Pointer events and hot keys: the test moves the pointer and presses keys.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/input/Input.h"
#include "tests/fakes/Journal.h"

namespace fakes {

class FakeHotKey;

class FakeInput : public platform::InputService {
 public:
  explicit FakeInput(Journal* journal) : journal_(journal) {}
  void ListenApplication(platform::InputEventSink* sink) override;
  void ListenMonitor(platform::InputEventSink* sink) override;
  void StopListening(platform::InputEventSink* sink) override;
  int MouseX() override { return x; }
  int MouseY() override { return y; }
  std::unique_ptr<platform::HotKeyRegistration> RegisterHotKey(int macKeyCode, int carbonModifiers,
                                                               uint32_t signature, int id, int* error) override;

  // Sends one event to the monitor sinks, or to the application sinks while
  // the pointer is over one of the agent's own windows, as the real backend does.
  void Send(platform::MouseEvent e);
  void MoveTo(float px, float py);
  // Presses a key combination: every application sink whose registration matches gets it.
  bool PressHotKey(int macKeyCode, int carbonModifiers);

  struct Grab {
    int keyCode, modifiers;
    uint32_t signature;
    int id;
  };
  std::vector<Grab> grabs;            // registrations alive now
  std::vector<Grab> takenByOthers;    // combinations another client holds
  std::vector<std::string> hotKeyLog;  // "add 111/256", "remove 111/256"
  std::vector<platform::InputEventSink*> appSinks, monitorSinks;
  bool overOwnWindow = false;
  int x = 0, y = 0;

 private:
  friend class FakeHotKey;
  Journal* journal_;
};

}  // namespace fakes
