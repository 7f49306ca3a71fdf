// The hot-key half of the X11 input service: key grabs on the root window,
// kept in step with the keyboard map, each with its Caps Lock and Num Lock
// variants, and XInput 2 raw key presses for the window managers that replay
// a key past the grab (mutter does, for any key that follows Super).
#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/input/Input.h"
#include "platform/x11/X11Connection.h"

namespace platform::x11 {

class HotKeys : public std::enable_shared_from_this<HotKeys> {
 public:
  // Called once per press of a registered combination (never for auto-repeat).
  using Fire = std::function<void(uint32_t signature, int id)>;

  HotKeys(std::shared_ptr<Connection> conn, Fire fire);
  ~HotKeys();
  HotKeys(const HotKeys&) = delete;
  HotKeys& operator=(const HotKeys&) = delete;

  // As InputService::RegisterHotKey; the registration may outlive this object.
  std::unique_ptr<HotKeyRegistration> Register(int macKeyCode, int carbonModifiers, uint32_t signature, int id,
                                               int* error);
  void Unregister(int handle);

 private:
  struct Grab {
    xcb_keycode_t keycode;
    uint16_t modifiers;
    bool operator==(const Grab&) const = default;
  };
  struct HotKey {
    int handle;
    uint32_t keysym;
    uint16_t modifiers;
    uint32_t signature;
    int id;
    std::vector<Grab> grabs;
  };
  struct KeyState {
    bool down = false;
    bool released = false;
    xcb_timestamp_t releasedAt = 0;
  };
  // One press of a hot key's key, as both the grab and the raw event name it.
  struct Press {
    xcb_keycode_t keycode = 0;
    xcb_timestamp_t time = 0;
    bool operator==(const Press&) const = default;
  };

  void OnEvent(xcb_generic_event_t* ev);
  void OnKey(bool press, const xcb_key_press_event_t* ev);
  void OnRawPress(const xcb_input_raw_key_press_event_t* ev);
  void OnFlush();
  void FireMatching(xcb_keycode_t keycode, uint16_t state);
  void SelectRawPresses(bool want);
  bool EnsureKeymap();
  void ReadNumLock();
  std::vector<xcb_keycode_t> KeycodesFor(uint32_t keysym);
  std::vector<Grab> Combinations(const std::vector<xcb_keycode_t>& keycodes, uint16_t modifiers) const;
  int GrabAll(const std::vector<Grab>& grabs);
  void UngrabAll(const std::vector<Grab>& grabs);
  void Regrab();

  std::shared_ptr<Connection> conn_;
  xcb_connection_t* c_;
  Fire fire_;
  int eventHandler_ = 0;
  int flushHook_ = 0;

  uint8_t xiOpcode_ = 0;  // 0: grabs only
  bool rawSelected_ = false;
  bool rawReview_ = false;  // a hot key went or lost its grabs: the flush decides
  bool flushWork_ = false;  // any of the flush's work: a stale keymap, a review, a raw press
  std::vector<Press> rawPending_;  // raw presses of a hot key's key that no grab event has answered yet
  Press lastPress_;                // the last press of a hot key's key that was taken

  xcb_key_symbols_t* keysyms_ = nullptr;
  uint16_t numLock_ = 0;
  bool keymapStale_ = false;
  int nextHandle_ = 1;
  std::vector<HotKey> hotKeys_;
  std::array<KeyState, 256> keys_{};
};

}  // namespace platform::x11
