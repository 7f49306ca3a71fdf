#include "platform/x11/X11Input.h"

#include <X11/keysym.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/x11/X11Keys.h"

namespace platform::x11 {

namespace {

constexpr uint16_t kButtonMask = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3;
constexpr uint16_t kModifierBits = 0xFF;
constexpr int kBadAccess = 10;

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

class X11Input;

class Registration final : public HotKeyRegistration {
 public:
  Registration(std::weak_ptr<X11Input> owner, int handle) : owner_(std::move(owner)), handle_(handle) {}
  ~Registration() override;

 private:
  std::weak_ptr<X11Input> owner_;
  int handle_;
};

class X11Input final : public InputService, public std::enable_shared_from_this<X11Input> {
 public:
  explicit X11Input(std::shared_ptr<Connection> conn);
  ~X11Input() override;

  void ListenApplication(InputEventSink* sink) override { Listen(apps_, sink); }
  void ListenMonitor(InputEventSink* sink) override { Listen(monitors_, sink); }
  void StopListening(InputEventSink* sink) override;
  int MouseX() override;
  int MouseY() override;
  std::unique_ptr<HotKeyRegistration> RegisterHotKey(int macKeyCode, int carbonModifiers, uint32_t signature,
                                                     int id, int* error) override;

  void Unregister(int handle);
  uint64_t queries() const { return queries_; }

 private:
  // What a raw event asks the next flush to report, in arrival order.
  struct Step {
    enum Kind : uint8_t { Motion, Press, Release } kind;
    uint8_t button;
  };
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

  void OnEvent(xcb_generic_event_t* ev);
  void OnRawEvent(const xcb_input_raw_button_press_event_t* ev);
  int LogicalButton(uint32_t physical);
  void RequestButtonMap();
  void OnKey(bool press, const xcb_key_press_event_t* ev);
  void OnFlush();

  void Listen(std::vector<InputEventSink*>& list, InputEventSink* sink);
  bool HasSinks() const;
  void UpdateSelection();
  void Report(MouseEventKind kind, int x, int y, uint16_t mask, int button, uint16_t buttons);
  template <class F>
  void ForEachSink(std::vector<InputEventSink*>& list, F&& call);
  void EndDispatch();
  bool QueryPointer();

  bool EnsureKeymap();
  void ReadNumLock();
  std::vector<xcb_keycode_t> KeycodesFor(uint32_t keysym);
  std::vector<Grab> Combinations(const std::vector<xcb_keycode_t>& keycodes, uint16_t modifiers) const;
  int GrabAll(const std::vector<Grab>& grabs);
  void UngrabAll(const std::vector<Grab>& grabs);
  void Regrab();

  std::shared_ptr<Connection> conn_;
  xcb_connection_t* c_;
  int eventHandler_ = 0;
  int flushHook_ = 0;

  uint8_t xiOpcode_ = 0;  // 0: no XInput 2, no pointer events
  bool selected_ = false;

  std::vector<InputEventSink*> apps_;
  std::vector<InputEventSink*> monitors_;
  int dispatchDepth_ = 0;
  bool compact_ = false;

  std::vector<Step> pending_;
  std::vector<uint8_t> buttonMap_;  // physical button - 1 -> logical button, 0 when off
  xcb_get_pointer_mapping_cookie_t buttonMapCookie_{};
  bool buttonMapRequested_ = false;
  uint64_t queries_ = 0;
  bool cacheValid_ = false;  // the position below is from this loop iteration
  int pointerX_ = 0, pointerY_ = 0;
  uint16_t pointerMask_ = 0;
  bool reported_ = false;
  int lastX_ = 0, lastY_ = 0;

  xcb_key_symbols_t* keysyms_ = nullptr;
  uint16_t numLock_ = 0;
  bool keymapStale_ = false;
  int nextHandle_ = 1;
  std::vector<HotKey> hotKeys_;
  std::array<KeyState, 256> keys_{};
};

Registration::~Registration() {
  if (auto owner = owner_.lock()) owner->Unregister(handle_);
}

X11Input::X11Input(std::shared_ptr<Connection> conn) : conn_(std::move(conn)), c_(conn_->xcb()) {
  uint8_t opcode = 0;
  if (conn_->HasExtension("XInputExtension", nullptr, &opcode)) {
    // 2.1 and later deliver raw events during grabs too, so drags over other
    // windows keep coming.
    auto* v = xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr);
    if (v && v->major_version >= 2) xiOpcode_ = opcode;
    free(v);
  }
  if (!xiOpcode_) std::fprintf(stderr, "X11: XInput 2 is not available; the highlight will not follow the pointer\n");
  eventHandler_ = conn_->AddEventHandler([this](xcb_generic_event_t* ev) { OnEvent(ev); });
  flushHook_ = conn_->AddFlushHook([this] { OnFlush(); }, Connection::FlushPhase::Input);
}

X11Input::~X11Input() {
  conn_->RemoveHandler(eventHandler_);
  conn_->RemoveHandler(flushHook_);
  for (const HotKey& hk : hotKeys_) UngrabAll(hk.grabs);
  if (selected_) {
    apps_.clear();
    monitors_.clear();
    UpdateSelection();
  }
  if (keysyms_) xcb_key_symbols_free(keysyms_);
  if (buttonMapRequested_) xcb_discard_reply(c_, buttonMapCookie_.sequence);
  xcb_flush(c_);
}

// ---- Sinks

void X11Input::Listen(std::vector<InputEventSink*>& list, InputEventSink* sink) {
  if (!sink || std::find(list.begin(), list.end(), sink) != list.end()) return;
  list.push_back(sink);
  UpdateSelection();
}

void X11Input::StopListening(InputEventSink* sink) {
  for (auto* list : {&apps_, &monitors_}) {
    auto it = std::find(list->begin(), list->end(), sink);
    if (it == list->end()) continue;
    // Mid-dispatch the loop is walking the list by index: leave a hole.
    if (dispatchDepth_ > 0) {
      *it = nullptr;
      compact_ = true;
    } else {
      list->erase(it);
    }
  }
  UpdateSelection();
}

bool X11Input::HasSinks() const {
  auto any = [](const std::vector<InputEventSink*>& l) {
    return std::any_of(l.begin(), l.end(), [](InputEventSink* s) { return s != nullptr; });
  };
  return any(apps_) || any(monitors_);
}

// Raw events are selected only while someone listens, so an idle agent is
// not woken by every pointer move.
void X11Input::UpdateSelection() {
  bool want = xiOpcode_ && HasSinks();
  if (want == selected_) return;
  selected_ = want;
  struct {
    xcb_input_event_mask_t head;
    uint32_t mask;
  } mask = {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
            want ? uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                            XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE)
                 : 0u};
  xcb_input_xi_select_events(c_, conn_->root(), 1, &mask.head);
  if (want && buttonMap_.empty()) RequestButtonMap();
  // Listening starts now, not when the loop next comes round.
  xcb_flush(c_);
  if (!want) {
    pending_.clear();
    reported_ = false;
  }
}

template <class F>
void X11Input::ForEachSink(std::vector<InputEventSink*>& list, F&& call) {
  // Sinks added meanwhile wait for the next report.
  for (size_t i = 0, n = list.size(); i < n; ++i)
    if (InputEventSink* sink = list[i]) call(sink);
}

void X11Input::EndDispatch() {
  if (--dispatchDepth_ == 0 && compact_) {
    compact_ = false;
    std::erase(apps_, nullptr);
    std::erase(monitors_, nullptr);
  }
}

// ---- Pointer

void X11Input::OnEvent(xcb_generic_event_t* ev) {
  switch (ev->response_type & 0x7F) {
    case XCB_GE_GENERIC: {
      auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
      if (xiOpcode_ && ge->extension == xiOpcode_)
        OnRawEvent(reinterpret_cast<xcb_input_raw_button_press_event_t*>(ev));
      break;
    }
    case XCB_KEY_PRESS:
      OnKey(true, reinterpret_cast<xcb_key_press_event_t*>(ev));
      break;
    case XCB_KEY_RELEASE:
      OnKey(false, reinterpret_cast<xcb_key_press_event_t*>(ev));
      break;
    case XCB_MAPPING_NOTIFY: {
      auto* m = reinterpret_cast<xcb_mapping_notify_event_t*>(ev);
      if (m->request == XCB_MAPPING_POINTER) {
        if (selected_)
          RequestButtonMap();
        else
          buttonMap_.clear();  // asked again when someone listens
        break;
      }
      if (!keysyms_) break;
      xcb_refresh_keyboard_mapping(keysyms_, m);
      // A keymap change comes as a burst of notifies: re-grab once, at the flush.
      keymapStale_ = true;
      break;
    }
    default:
      break;
  }
}

void X11Input::OnRawEvent(const xcb_input_raw_button_press_event_t* ev) {
  if (!selected_) return;
  cacheValid_ = false;
  Step step{Step::Motion, 0};
  if (ev->event_type == XCB_INPUT_RAW_BUTTON_PRESS || ev->event_type == XCB_INPUT_RAW_BUTTON_RELEASE) {
    // Wheel clicks (4 to 7) and extra buttons are no presses; any movement they carry still is.
    const int button = LogicalButton(ev->detail);
    if (button >= 1 && button <= 3)
      step = {ev->event_type == XCB_INPUT_RAW_BUTTON_PRESS ? Step::Press : Step::Release,
              static_cast<uint8_t>(button)};
  } else if (ev->event_type != XCB_INPUT_RAW_MOTION) {
    return;
  }
  if (step.kind == Step::Motion && !pending_.empty() && pending_.back().kind == Step::Motion) return;
  pending_.push_back(step);
}

// Raw events name the physical button; the pointer query and everyone else
// speak of logical ones (a left-handed map swaps 1 and 3).
int X11Input::LogicalButton(uint32_t physical) {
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
void X11Input::RequestButtonMap() {
  if (buttonMapRequested_) xcb_discard_reply(c_, buttonMapCookie_.sequence);
  buttonMapCookie_ = xcb_get_pointer_mapping(c_);
  buttonMapRequested_ = true;
}

// Runs once per loop iteration before it sleeps: one pointer query answers
// every raw event of the burst.
void X11Input::OnFlush() {
  cacheValid_ = false;
  if (keymapStale_) Regrab();
  if (pending_.empty()) return;
  std::vector<Step> steps;
  steps.swap(pending_);
  if (!HasSinks() || !QueryPointer()) return;
  // Sinks may re-enter the loop; keep this batch's answer to ourselves.
  const int x = pointerX_, y = pointerY_;
  const uint16_t mask = pointerMask_;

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
        Report(MouseEventKind::Down, x, y, mask, s.button, buttons);
        buttonReported = true;
        break;
      case Step::Release:
        buttons &= ~ButtonBit(s.button);
        Report(MouseEventKind::Up, x, y, mask, s.button, buttons);
        buttonReported = true;
        break;
      case Step::Motion:
        // Wheel turns and sub-pixel moves raise raw motion without moving the
        // pointer; nobody needs to hear about those.
        if (reported_ && x == lastX_ && y == lastY_ && !buttonReported) break;
        Report(buttons ? MouseEventKind::Dragged : MouseEventKind::Moved, x, y, mask, LowestButton(buttons),
               buttons);
        break;
    }
  }
}

void X11Input::Report(MouseEventKind kind, int x, int y, uint16_t mask, int button, uint16_t buttons) {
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
  ++dispatchDepth_;
  ForEachSink(apps_, [&](InputEventSink* s) { s->OnMouseEvent(e); });
  ForEachSink(monitors_, [&](InputEventSink* s) { s->OnMouseEvent(e); });
  EndDispatch();
}

bool X11Input::QueryPointer() {
  ++queries_;
  auto* r = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, conn_->root()), nullptr);
  if (!r) return false;
  pointerX_ = r->root_x;
  pointerY_ = r->root_y;
  pointerMask_ = r->mask;
  cacheValid_ = true;
  free(r);
  return true;
}

// A warp raises no raw event, so a position is trusted only within the loop
// iteration that asked for it.
int X11Input::MouseX() {
  if (!cacheValid_) QueryPointer();
  return pointerX_;
}

int X11Input::MouseY() {
  if (!cacheValid_) QueryPointer();
  return pointerY_;
}

// ---- Hot keys

bool X11Input::EnsureKeymap() {
  if (keysyms_) return true;
  keysyms_ = xcb_key_symbols_alloc(c_);
  if (!keysyms_) return false;
  ReadNumLock();
  return true;
}

void X11Input::ReadNumLock() {
  auto cookie = xcb_get_modifier_mapping(c_);
  std::vector<xcb_keycode_t> numLockKeys = KeycodesFor(XK_Num_Lock);
  auto* r = xcb_get_modifier_mapping_reply(c_, cookie, nullptr);
  numLock_ = 0;
  if (r) {
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(r);
    const int per = r->keycodes_per_modifier;
    for (int mod = 0; mod < 8; ++mod)
      for (int j = 0; j < per; ++j) {
        xcb_keycode_t k = codes[mod * per + j];
        if (k && std::find(numLockKeys.begin(), numLockKeys.end(), k) != numLockKeys.end())
          numLock_ |= static_cast<uint16_t>(1 << mod);
      }
  }
  // Num Lock sitting on Shift, Lock or Control would make us ignore those.
  numLock_ &= ~(XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL);
  free(r);
}

std::vector<xcb_keycode_t> X11Input::KeycodesFor(uint32_t keysym) {
  std::vector<xcb_keycode_t> out;
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(keysyms_, keysym);
  for (xcb_keycode_t* k = codes; k && *k != XCB_NO_SYMBOL; ++k)
    if (std::find(out.begin(), out.end(), *k) == out.end()) out.push_back(*k);
  free(codes);
  return out;
}

// The grab must hold whatever the lock keys say, so each combination is
// grabbed with every mix of Caps Lock and Num Lock.
std::vector<X11Input::Grab> X11Input::Combinations(const std::vector<xcb_keycode_t>& keycodes,
                                                   uint16_t modifiers) const {
  const uint16_t locks[] = {0, XCB_MOD_MASK_LOCK, numLock_, static_cast<uint16_t>(XCB_MOD_MASK_LOCK | numLock_)};
  std::vector<Grab> out;
  for (xcb_keycode_t k : keycodes)
    for (uint16_t lock : locks) {
      Grab g{k, static_cast<uint16_t>(modifiers | lock)};
      if (std::find(out.begin(), out.end(), g) == out.end()) out.push_back(g);
    }
  return out;
}

// All or nothing: on any refusal what was granted is given back.
int X11Input::GrabAll(const std::vector<Grab>& grabs) {
  std::vector<xcb_void_cookie_t> cookies;
  cookies.reserve(grabs.size());
  for (const Grab& g : grabs)
    cookies.push_back(xcb_grab_key_checked(c_, 1, conn_->root(), g.modifiers, g.keycode, XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC));
  int firstError = 0;
  std::vector<Grab> granted;
  for (size_t i = 0; i < grabs.size(); ++i) {
    int err = conn_->CheckRequest(cookies[i], {kBadAccess});
    if (err == 0)
      granted.push_back(grabs[i]);
    else if (!firstError)
      firstError = err;
  }
  if (firstError) UngrabAll(granted);
  return firstError;
}

void X11Input::UngrabAll(const std::vector<Grab>& grabs) {
  for (const Grab& g : grabs) xcb_ungrab_key(c_, g.keycode, conn_->root(), g.modifiers);
}

std::unique_ptr<HotKeyRegistration> X11Input::RegisterHotKey(int macKeyCode, int carbonModifiers,
                                                             uint32_t signature, int id, int* error) {
  int dummy = 0;
  if (!error) error = &dummy;
  *error = kHotKeyInvalidError;
  uint32_t keysym = KeysymForMacKeyCode(macKeyCode);
  if (!keysym || !EnsureKeymap()) return nullptr;
  if (keymapStale_) Regrab();
  std::vector<xcb_keycode_t> keycodes = KeycodesFor(keysym);
  if (keycodes.empty()) return nullptr;
  uint16_t modifiers = XModifiersForCarbon(carbonModifiers);
  // Two grabs of one combination by one client are one grab: the first
  // unregistration would silently take the other with it.
  for (const HotKey& hk : hotKeys_)
    if (hk.keysym == keysym && hk.modifiers == modifiers) {
      *error = kHotKeyExistsError;
      return nullptr;
    }
  std::vector<Grab> grabs = Combinations(keycodes, modifiers);
  if (int err = GrabAll(grabs)) {
    *error = err == kBadAccess ? kHotKeyExistsError : kHotKeyInvalidError;
    xcb_flush(c_);
    return nullptr;
  }
  int handle = nextHandle_++;
  hotKeys_.push_back({handle, keysym, modifiers, signature, id, std::move(grabs)});
  *error = 0;
  return std::make_unique<Registration>(weak_from_this(), handle);
}

void X11Input::Unregister(int handle) {
  auto it = std::find_if(hotKeys_.begin(), hotKeys_.end(), [&](const HotKey& hk) { return hk.handle == handle; });
  if (it == hotKeys_.end()) return;
  UngrabAll(it->grabs);
  hotKeys_.erase(it);
  // Another program may be waiting to take the key; don't hold it until the loop comes round.
  xcb_flush(c_);
}

// The keymap moved under us: keycodes and the Num Lock modifier may differ now.
void X11Input::Regrab() {
  keymapStale_ = false;
  ReadNumLock();
  for (HotKey& hk : hotKeys_) {
    std::vector<Grab> grabs = Combinations(KeycodesFor(hk.keysym), hk.modifiers);
    if (grabs == hk.grabs) continue;
    UngrabAll(hk.grabs);
    hk.grabs.clear();
    if (grabs.empty()) continue;
    if (GrabAll(grabs) != 0) {
      std::fprintf(stderr, "X11: a hot key is held by another program since the keyboard map changed\n");
      continue;
    }
    hk.grabs = std::move(grabs);
  }
}

void X11Input::OnKey(bool press, const xcb_key_press_event_t* ev) {
  KeyState& key = keys_[ev->detail];
  if (!press) {
    key.down = false;
    key.released = true;
    key.releasedAt = ev->time;
    return;
  }
  // Auto-repeat comes as a release and a press with the same time stamp.
  bool repeat = key.down || (key.released && key.releasedAt == ev->time);
  key.down = true;
  if (repeat) return;
  const uint16_t state = ev->state & kModifierBits & ~(XCB_MOD_MASK_LOCK | numLock_);
  for (const HotKey& hk : hotKeys_) {
    if (hk.modifiers != state) continue;
    if (std::none_of(hk.grabs.begin(), hk.grabs.end(), [&](const Grab& g) { return g.keycode == ev->detail; }))
      continue;
    // A sink may drop the registration while we call it.
    const uint32_t signature = hk.signature;
    const int id = hk.id;
    ++dispatchDepth_;
    ForEachSink(apps_, [&](InputEventSink* s) { s->OnHotKey(signature, id); });
    EndDispatch();
    return;
  }
}

}  // namespace

std::shared_ptr<platform::InputService> MakeX11Input(std::shared_ptr<Connection> conn) {
  return std::make_shared<X11Input>(std::move(conn));
}

uint64_t X11InputPointerQueries(const platform::InputService& input) {
  auto* x = dynamic_cast<const X11Input*>(&input);
  return x ? x->queries() : 0;
}

}  // namespace platform::x11
