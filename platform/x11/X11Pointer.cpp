#include "platform/x11/X11Pointer.h"

#include <cstdio>
#include <cstdlib>

#include "platform/x11/X11Keys.h"

namespace platform::x11 {

namespace {

constexpr uint16_t kButtonMask = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3;

uint16_t ButtonBit(int button) { return static_cast<uint16_t>(XCB_BUTTON_MASK_1 << (button - 1)); }

// Carbon numbers buttons primary, secondary (right), tertiary (middle).
int CarbonButton(int xButton) {
  switch (xButton) {
    case 2: return 3;
    case 3: return 2;
    default: return xButton;
  }
}

int CarbonChord(uint16_t buttons) {
  int chord = 0;
  for (int b = 1; b <= 3; ++b)
    if (buttons & ButtonBit(b)) chord |= 1 << (CarbonButton(b) - 1);
  return chord;
}

int LowestButton(uint16_t buttons) {
  for (int b = 1; b <= 3; ++b)
    if (buttons & ButtonBit(b)) return b;
  return 0;
}

}  // namespace

PointerListener::PointerListener(std::shared_ptr<Connection> conn, Deliver deliver)
    : conn_(std::move(conn)), c_(conn_->xcb()), deliver_(std::move(deliver)) {
  const xcb_setup_t* setup = xcb_get_setup(c_);
  idBase_ = setup->resource_id_base;
  idMask_ = setup->resource_id_mask;
  // Raw events come during grabs too, so drags over other windows keep coming.
  xiOpcode_ = conn_->XInput2();
  if (!xiOpcode_) std::fprintf(stderr, "X11: XInput 2 is not available; the highlight will not follow the pointer\n");
  eventHandler_ = conn_->AddEventHandler([this](xcb_generic_event_t* ev) { OnEvent(ev); });
  flushHook_ = conn_->AddFlushHook([this] { OnFlush(); }, Connection::FlushPhase::Input);
}

PointerListener::~PointerListener() {
  conn_->RemoveHandler(eventHandler_);
  conn_->RemoveHandler(flushHook_);
  SetListening(false);
  if (buttonMapRequested_) xcb_discard_reply(c_, buttonMapCookie_.sequence);
}

void PointerListener::SetListening(bool on) {
  bool want = xiOpcode_ && on;
  if (want == selected_) return;
  selected_ = want;
  conn_->SelectRootXInput(eventHandler_, want ? uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_MOTION |
                                                         XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                                                         XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE)
                                              : 0u);
  if (want && buttonMap_.empty()) RequestButtonMap();
  // Listening starts now, not when the loop next comes round.
  xcb_flush(c_);
  if (!want) {
    pending_.clear();
    reported_ = false;
  }
}

void PointerListener::OnEvent(xcb_generic_event_t* ev) {
  switch (ev->response_type & 0x7F) {
    case XCB_GE_GENERIC: {
      auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
      if (xiOpcode_ && ge->extension == xiOpcode_)
        OnRawEvent(reinterpret_cast<xcb_input_raw_button_press_event_t*>(ev));
      break;
    }
    case XCB_MAPPING_NOTIFY:
      if (reinterpret_cast<xcb_mapping_notify_event_t*>(ev)->request != XCB_MAPPING_POINTER) break;
      if (selected_)
        RequestButtonMap();
      else
        buttonMap_.clear();  // asked again when someone listens
      break;
    default:
      break;
  }
}

void PointerListener::OnRawEvent(const xcb_input_raw_button_press_event_t* ev) {
  if (!selected_) return;
  Step step{Step::Motion, 0};
  if (ev->event_type == XCB_INPUT_RAW_BUTTON_PRESS || ev->event_type == XCB_INPUT_RAW_BUTTON_RELEASE) {
    // Wheel clicks (4 to 7) and extra buttons are no presses; any movement they carry still is.
    const int button = LogicalButton(ev->detail);
    if (button >= 1 && button <= 3)
      step = {ev->event_type == XCB_INPUT_RAW_BUTTON_PRESS ? Step::Press : Step::Release,
              static_cast<uint8_t>(button)};
  } else if (ev->event_type != XCB_INPUT_RAW_MOTION) {
    return;  // the hot keys' raw key presses
  }
  cacheValid_ = false;
  if (step.kind == Step::Motion && !pending_.empty() && pending_.back().kind == Step::Motion) return;
  pending_.push_back(step);
}

// Raw events name the physical button; the pointer query and everyone else
// speak of logical ones (a left-handed map swaps 1 and 3).
int PointerListener::LogicalButton(uint32_t physical) {
  if (buttonMapRequested_) {
    buttonMapRequested_ = false;
    auto* r = xcb_get_pointer_mapping_reply(c_, buttonMapCookie_, nullptr);
    if (r) {
      const uint8_t* map = xcb_get_pointer_mapping_map(r);
      buttonMap_.assign(map, map + xcb_get_pointer_mapping_map_length(r));
    }
    free(r);
  }
  if (physical >= 1 && physical <= buttonMap_.size()) return buttonMap_[physical - 1];
  return static_cast<int>(physical);
}

// Asked ahead, so the answer is there by the first click.
void PointerListener::RequestButtonMap() {
  if (buttonMapRequested_) xcb_discard_reply(c_, buttonMapCookie_.sequence);
  buttonMapCookie_ = xcb_get_pointer_mapping(c_);
  buttonMapRequested_ = true;
}

// Runs once per loop iteration before it sleeps: one pointer query answers
// every raw event of the burst.
void PointerListener::OnFlush() {
  cacheValid_ = false;
  if (pending_.empty()) return;
  std::vector<Step> steps;
  steps.swap(pending_);
  if (selected_ && QueryPointer()) Replay(steps);
  // The buffer goes back for the next burst, unless a sink re-entered the
  // loop and queued more: a report allocates nothing.
  if (pending_.empty()) {
    steps.clear();
    pending_.swap(steps);
  }
}

void PointerListener::Replay(const std::vector<Step>& steps) {
  // Sinks may re-enter the loop; keep this batch's answer to ourselves.
  const int x = pointerX_, y = pointerY_;
  const uint16_t mask = pointerMask_;
  const bool own = OwnWindow(pointerChild_);

  // The query shows the buttons after the burst; work back to before it so
  // each step reports the buttons held at its time.
  uint16_t buttons = mask & kButtonMask;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (it->kind == Step::Press) buttons &= ~ButtonBit(it->button);
    if (it->kind == Step::Release) buttons |= ButtonBit(it->button);
  }
  bool buttonReported = false;
  for (const Step& s : steps) {
    switch (s.kind) {
      case Step::Press:
        buttons |= ButtonBit(s.button);
        Report(MouseEventKind::Down, x, y, mask, s.button, buttons, own);
        buttonReported = true;
        break;
      case Step::Release:
        buttons &= ~ButtonBit(s.button);
        Report(MouseEventKind::Up, x, y, mask, s.button, buttons, own);
        buttonReported = true;
        break;
      case Step::Motion:
        // Wheel turns and sub-pixel moves raise raw motion without moving the
        // pointer; nobody needs to hear about those.
        if (reported_ && x == lastX_ && y == lastY_ && !buttonReported) break;
        Report(buttons ? MouseEventKind::Dragged : MouseEventKind::Moved, x, y, mask, LowestButton(buttons),
               buttons, own);
        break;
    }
  }
}

void PointerListener::Report(MouseEventKind kind, int x, int y, uint16_t mask, int button, uint16_t buttons,
                             bool own) {
  MouseEvent e;
  e.kind = kind;
  e.x = static_cast<float>(x);
  e.y = static_cast<float>(y);
  e.modifierKeys = CarbonModifiersForX(mask);
  e.button = button ? CarbonButton(button) : 0;
  e.clickCount = (kind == MouseEventKind::Down || kind == MouseEventKind::Up) ? 1 : 0;
  e.chord = CarbonChord(buttons);
  if (reported_ && (kind == MouseEventKind::Moved || kind == MouseEventKind::Dragged)) {
    e.deltaX = static_cast<float>(x - lastX_);
    e.deltaY = static_cast<float>(y - lastY_);
  }
  reported_ = true;
  lastX_ = x;
  lastY_ = y;
  deliver_(e, own);
}

// The query names the top-level window under the pointer (by input shape, so
// never the click-through overlay); ids of our own windows carry our base.
bool PointerListener::OwnWindow(xcb_window_t w) const { return w != XCB_NONE && (w & ~idMask_) == idBase_; }

bool PointerListener::QueryPointer() {
  ++queries_;
  auto* r = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, conn_->root()), nullptr);
  if (!r) return false;
  pointerX_ = r->root_x;
  pointerY_ = r->root_y;
  pointerMask_ = r->mask;
  pointerChild_ = r->child;
  cacheValid_ = true;
  free(r);
  return true;
}

// A warp raises no raw event, so a position is trusted only within the loop
// iteration that asked for it.
int PointerListener::MouseX() {
  if (!cacheValid_) QueryPointer();
  return pointerX_;
}

int PointerListener::MouseY() {
  if (!cacheValid_) QueryPointer();
  return pointerY_;
}

}  // namespace platform::x11
