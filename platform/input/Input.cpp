#include "platform/input/Input.h"

#include "platform/core/Service.h"

namespace platform {

namespace {
bool Dispatch(const MouseEvent& e, auto& target) {
  switch (e.kind) {
    case MouseEventKind::Down:
      return target.Event_MouseDown(e.x, e.y, e.modifierKeys, e.button, e.clickCount, e.chord);
    case MouseEventKind::Up:
      return target.Event_MouseUp(e.x, e.y, e.modifierKeys, e.button, e.clickCount, e.chord);
    case MouseEventKind::Moved:
      return target.Event_MouseMoved(e.x, e.y, e.modifierKeys, e.deltaX, e.deltaY);
    case MouseEventKind::Dragged:
      return target.Event_MouseDragged(e.x, e.y, e.modifierKeys, e.deltaX, e.deltaY, e.button, e.clickCount,
                                       e.chord);
  }
  return false;
}
}  // namespace

CarbonApplicationEventsMBS::~CarbonApplicationEventsMBS() {
  if (listening_ && Service<InputService>::Installed()) Service<InputService>::Get().StopListening(this);
}

bool CarbonApplicationEventsMBS::Listen() {
  if (!listening_) Service<InputService>::Get().ListenApplication(this);
  listening_ = true;
  return true;
}

bool CarbonApplicationEventsMBS::OnMouseEvent(const MouseEvent& e) { return Dispatch(e, *this); }

void CarbonApplicationEventsMBS::OnHotKey(uint32_t signature, int id) {
  Event_HotKeyPressed(static_cast<int>(signature), id);
}

CarbonMonitorEventsMBS::~CarbonMonitorEventsMBS() {
  if (listening_ && Service<InputService>::Installed()) Service<InputService>::Get().StopListening(this);
}

bool CarbonMonitorEventsMBS::Listen() {
  if (!listening_) Service<InputService>::Get().ListenMonitor(this);
  listening_ = true;
  return true;
}

bool CarbonMonitorEventsMBS::OnMouseEvent(const MouseEvent& e) { return Dispatch(e, *this); }

void CarbonHotKeyMBS::AddKey(int keycode, int keymodifier, int hotkeysignature, int hotkeyid) {
  registration_.reset();
  int error = 0;
  registration_ = Service<InputService>::Get().RegisterHotKey(keycode, keymodifier,
                                                              static_cast<uint32_t>(hotkeysignature), hotkeyid, &error);
  LastError = registration_ ? 0 : (error != 0 ? error : -1);
}

void CarbonHotKeyMBS::RemoveKey() { registration_.reset(); }

int32_t OSTypeFromStringMBS(const std::string& text) {
  uint32_t code = 0;
  for (size_t i = 0; i < 4; ++i) code = (code << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0x20);
  return static_cast<int32_t>(code);
}

namespace System {
int MouseX() { return Service<InputService>::Get().MouseX(); }
int MouseY() { return Service<InputService>::Get().MouseY(); }
}  // namespace System

}  // namespace platform
