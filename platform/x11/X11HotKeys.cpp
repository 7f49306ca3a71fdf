#include "platform/x11/X11HotKeys.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/x11/X11Input.h"
#include "platform/x11/X11Keys.h"

namespace platform::x11 {

namespace {

constexpr uint16_t kModifierBits = 0xFF;
constexpr int kBadAccess = 10;

class Registration final : public HotKeyRegistration {
 public:
  Registration(std::weak_ptr<HotKeys> owner, int handle) : owner_(std::move(owner)), handle_(handle) {}
  ~Registration() override {
    if (auto owner = owner_.lock()) owner->Unregister(handle_);
  }

 private:
  std::weak_ptr<HotKeys> owner_;
  int handle_;
};

}  // namespace

HotKeys::HotKeys(std::shared_ptr<Connection> conn, Fire fire)
    : conn_(std::move(conn)), c_(conn_->xcb()), fire_(std::move(fire)) {
  xiOpcode_ = conn_->XInput2();
  eventHandler_ = conn_->AddEventHandler([this](xcb_generic_event_t* ev) { OnEvent(ev); });
  // Input phase: what a hot key switches goes out in the same flush. Every
  // pointer report passes here, so one flag says whether there is work.
  flushHook_ = conn_->AddFlushHook(
      [this] {
        if (flushWork_) OnFlush();
      },
      Connection::FlushPhase::Input);
}

HotKeys::~HotKeys() {
  conn_->RemoveHandler(eventHandler_);
  conn_->RemoveHandler(flushHook_);
  for (const HotKey& hk : hotKeys_) UngrabAll(hk.grabs);
  if (rawSelected_) conn_->SelectRootXInput(eventHandler_, 0);
  if (keysyms_) xcb_key_symbols_free(keysyms_);
  xcb_flush(c_);
}

void HotKeys::OnEvent(xcb_generic_event_t* ev) {
  switch (ev->response_type & 0x7F) {
    case XCB_KEY_PRESS:
      OnKey(true, reinterpret_cast<xcb_key_press_event_t*>(ev));
      break;
    case XCB_KEY_RELEASE:
      OnKey(false, reinterpret_cast<xcb_key_press_event_t*>(ev));
      break;
    case XCB_GE_GENERIC: {
      auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
      if (rawSelected_ && ge->extension == xiOpcode_ && ge->event_type == XCB_INPUT_RAW_KEY_PRESS)
        OnRawPress(reinterpret_cast<xcb_input_raw_key_press_event_t*>(ev));
      break;
    }
    case XCB_MAPPING_NOTIFY: {
      auto* m = reinterpret_cast<xcb_mapping_notify_event_t*>(ev);
      if (m->request == XCB_MAPPING_POINTER || !keysyms_) break;
      xcb_refresh_keyboard_mapping(keysyms_, m);
      keymapStale_ = true;
      flushWork_ = true;
      break;
    }
    default:
      break;
  }
}

bool HotKeys::EnsureKeymap() {
  if (keysyms_) return true;
  keysyms_ = xcb_key_symbols_alloc(c_);
  if (!keysyms_) return false;
  ReadNumLock();
  return true;
}

void HotKeys::ReadNumLock() {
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

std::vector<xcb_keycode_t> HotKeys::KeycodesFor(uint32_t keysym) {
  std::vector<xcb_keycode_t> out;
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(keysyms_, keysym);
  for (xcb_keycode_t* k = codes; k && *k != XCB_NO_SYMBOL; ++k)
    if (std::find(out.begin(), out.end(), *k) == out.end()) out.push_back(*k);
  free(codes);
  return out;
}

// The grab must hold whatever the lock keys say, so each combination is
// grabbed with every mix of Caps Lock and Num Lock.
std::vector<HotKeys::Grab> HotKeys::Combinations(const std::vector<xcb_keycode_t>& keycodes,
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
int HotKeys::GrabAll(const std::vector<Grab>& grabs) {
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

void HotKeys::UngrabAll(const std::vector<Grab>& grabs) {
  for (const Grab& g : grabs) xcb_ungrab_key(c_, g.keycode, conn_->root(), g.modifiers);
}

std::unique_ptr<HotKeyRegistration> HotKeys::Register(int macKeyCode, int carbonModifiers, uint32_t signature,
                                                      int id, int* error) {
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
  SelectRawPresses(true);
  *error = 0;
  return std::make_unique<Registration>(weak_from_this(), handle);
}

void HotKeys::Unregister(int handle) {
  auto it = std::find_if(hotKeys_.begin(), hotKeys_.end(), [&](const HotKey& hk) { return hk.handle == handle; });
  if (it == hotKeys_.end()) return;
  UngrabAll(it->grabs);
  hotKeys_.erase(it);
  rawReview_ = true;
  flushWork_ = true;
  // Another program may be waiting to take the key; don't hold it until the loop comes round.
  xcb_flush(c_);
}

// The keymap moved under us: keycodes and the Num Lock modifier may differ now.
void HotKeys::Regrab() {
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
  rawReview_ = true;
  flushWork_ = true;
}

// Typing wakes the agent only while it has a hot key; a key that lost its
// grab is left to whoever holds it now. Taken at once, so that the next
// press counts; given up at the flush, so that a new combination put in the
// old one's place leaves the selection as it was.
void HotKeys::SelectRawPresses(bool want) {
  want = want && xiOpcode_;
  if (want == rawSelected_) return;
  rawSelected_ = want;
  conn_->SelectRootXInput(eventHandler_, want ? uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS) : 0u);
  xcb_flush(c_);
  if (!want) rawPending_.clear();
}

// Every key typed anywhere comes here: only a hot key's own key is kept, and
// only until the flush decides on it.
void HotKeys::OnRawPress(const xcb_input_raw_key_press_event_t* ev) {
  if (ev->detail > 255) return;
  const Press press{static_cast<xcb_keycode_t>(ev->detail), ev->time};
  if (press == lastPress_) return;
  for (const HotKey& hk : hotKeys_)
    for (const Grab& g : hk.grabs)
      if (g.keycode == press.keycode) {
        rawPending_.push_back(press);
        flushWork_ = true;
        return;
      }
}

void HotKeys::OnFlush() {
  flushWork_ = false;
  // A keymap change comes as a burst of notifies: re-grab once.
  if (keymapStale_) Regrab();
  if (rawReview_) {
    rawReview_ = false;
    SelectRawPresses(
        std::any_of(hotKeys_.begin(), hotKeys_.end(), [](const HotKey& hk) { return !hk.grabs.empty(); }));
  }
  if (rawPending_.empty()) return;
  std::vector<Press> presses;
  presses.swap(rawPending_);
  // No grab event came for these, and raw events carry no modifiers: the
  // keyboard's state now stands for the one at the press, a round trip that
  // only the hot key's own key costs.
  auto* r = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, conn_->root()), nullptr);
  if (!r) return;
  const uint16_t state = r->mask;
  free(r);
  for (const Press& p : presses) {
    lastPress_ = p;
    FireMatching(p.keycode, state);
  }
}

void HotKeys::OnKey(bool press, const xcb_key_press_event_t* ev) {
  KeyState& key = keys_[ev->detail];
  if (!press) {
    key.down = false;
    key.released = true;
    key.releasedAt = ev->time;
    return;
  }
  // The grab's event and the raw one are one press, with one time stamp, taken
  // once. A raw press also says it is no auto-repeat, which comes as a release
  // and a press with the same time stamp.
  const Press current{ev->detail, ev->time};
  const bool raw = std::erase(rawPending_, current) > 0;
  const bool repeat = !raw && (key.down || (key.released && key.releasedAt == ev->time));
  key.down = true;
  if (repeat || current == lastPress_) return;
  lastPress_ = current;
  FireMatching(ev->detail, ev->state);
}

void HotKeys::FireMatching(xcb_keycode_t keycode, uint16_t state) {
  state &= static_cast<uint16_t>(kModifierBits & ~(XCB_MOD_MASK_LOCK | numLock_));
  for (const HotKey& hk : hotKeys_) {
    if (hk.modifiers != state) continue;
    if (std::none_of(hk.grabs.begin(), hk.grabs.end(), [&](const Grab& g) { return g.keycode == keycode; }))
      continue;
    // A sink may drop the registration while we call it.
    const uint32_t signature = hk.signature;
    const int id = hk.id;
    fire_(signature, id);
    return;
  }
}

}  // namespace platform::x11
