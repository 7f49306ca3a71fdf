// The pointer half of the X11 input service: XInput 2 raw events on the root
// window, answered by one pointer query per loop iteration.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/input/Input.h"
#include "platform/x11/X11Connection.h"

namespace platform::x11 {

class PointerListener {
 public:
  // Where each report goes: ownWindow when the pointer is over a window of
  // this client (the message box), else it is addressed to another program.
  using Deliver = std::function<void(const MouseEvent& e, bool ownWindow)>;

  PointerListener(std::shared_ptr<Connection> conn, Deliver deliver);
  ~PointerListener();
  PointerListener(const PointerListener&) = delete;
  PointerListener& operator=(const PointerListener&) = delete;

  // Raw events are selected only while someone listens, so an idle agent is
  // not woken by every pointer move.
  void SetListening(bool on);

  // The pointer now; a position is trusted only within the loop iteration that asked for it.
  int MouseX();
  int MouseY();
  uint64_t queries() const { return queries_; }

 private:
  // What a raw event asks the next flush to report, in arrival order.
  struct Step {
    enum Kind : uint8_t { Motion, Press, Release } kind;
    uint8_t button;
  };

  void OnEvent(xcb_generic_event_t* ev);
  void OnRawEvent(const xcb_input_raw_button_press_event_t* ev);
  int LogicalButton(uint32_t physical);
  void RequestButtonMap();
  void OnFlush();
  void Replay(const std::vector<Step>& steps);
  void Report(MouseEventKind kind, int x, int y, uint16_t mask, int button, uint16_t buttons, bool own);
  bool QueryPointer();
  bool OwnWindow(xcb_window_t w) const;

  std::shared_ptr<Connection> conn_;
  xcb_connection_t* c_;
  Deliver deliver_;
  int eventHandler_ = 0;
  int flushHook_ = 0;
  uint32_t idBase_ = 0, idMask_ = 0;  // the resource ids of this client's windows

  uint8_t xiOpcode_ = 0;  // 0: no XInput 2, no pointer events
  bool selected_ = false;

  std::vector<Step> pending_;
  std::vector<uint8_t> buttonMap_;  // physical button - 1 -> logical button, 0 when off
  xcb_get_pointer_mapping_cookie_t buttonMapCookie_{};
  bool buttonMapRequested_ = false;
  uint64_t queries_ = 0;
  bool cacheValid_ = false;  // the answer below is from this loop iteration
  int pointerX_ = 0, pointerY_ = 0;
  uint16_t pointerMask_ = 0;
  xcb_window_t pointerChild_ = XCB_NONE;
  bool reported_ = false;
  int lastX_ = 0, lastY_ = 0;
};

}  // namespace platform::x11
