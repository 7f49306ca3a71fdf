// Global pointer events, the pointer position and global hot keys.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Carbon's modifier-key masks: the hot-key registration and the key events
// speak them whatever the platform underneath.
inline constexpr int kCarbonCommandKey = 0x100;
inline constexpr int kCarbonShiftKey = 0x200;
inline constexpr int kCarbonAlphaLock = 0x400;
inline constexpr int kCarbonOptionKey = 0x800;
inline constexpr int kCarbonControlKey = 0x1000;

enum class MouseEventKind { Down, Up, Moved, Dragged };

struct MouseEvent {
  MouseEventKind kind = MouseEventKind::Moved;
  float x = 0, y = 0;  // global screen coordinates, origin top-left, y down
  int modifierKeys = 0;
  int button = 0;
  int clickCount = 0;
  int chord = 0;
  float deltaX = 0, deltaY = 0;
};

// What a listener offers the input backend.
class InputEventSink {
 public:
  virtual ~InputEventSink() = default;
  // Returns whether the event was handled; the backend passes it on either way.
  virtual bool OnMouseEvent(const MouseEvent& e) = 0;
  // A hot key that this application registered was pressed.
  virtual void OnHotKey(uint32_t signature, int id) {}
};

// A registered global hot key; destroying it removes the registration.
class HotKeyRegistration {
 public:
  virtual ~HotKeyRegistration() = default;
};

class InputService {
 public:
  virtual ~InputService() = default;
  // The application's own event target: mouse events over this application's
  // own windows, and its hot keys. Each mouse event reaches this target or the
  // monitor, never both.
  virtual void ListenApplication(InputEventSink* sink) = 0;
  // The system-wide monitor: mouse events addressed to other applications.
  virtual void ListenMonitor(InputEventSink* sink) = 0;
  virtual void StopListening(InputEventSink* sink) = 0;
  // The pointer's position now, global screen coordinates.
  virtual int MouseX() = 0;
  virtual int MouseY() = 0;
  // Registers a global hot key: a Mac virtual key code and Carbon modifier
  // masks (kCarbonShiftKey and the others above). On failure
  // returns null and sets *error non-zero, leaving nothing registered.
  virtual std::unique_ptr<HotKeyRegistration> RegisterHotKey(int macKeyCode, int carbonModifiers,
                                                             uint32_t signature, int id, int* error) = 0;
};

// The kit's application event listener.
class CarbonApplicationEventsMBS : private InputEventSink {
 public:
  virtual ~CarbonApplicationEventsMBS();
  bool Listen();

  virtual bool Event_MouseDown(float x, float y, int modifierKeys, int button, int clickCount, int chord) { return false; }
  virtual bool Event_MouseUp(float x, float y, int modifierKeys, int button, int clickCount, int chord) { return false; }
  virtual bool Event_MouseDragged(float x, float y, int modifierKeys, float deltaX, float deltaY, int button,
                                  int clickCount, int chord) { return false; }
  virtual bool Event_MouseMoved(float x, float y, int modifierKeys, float deltaX, float deltaY) { return false; }
  virtual void Event_HotKeyPressed(int signature, int id) {}

 private:
  bool OnMouseEvent(const MouseEvent& e) override;
  void OnHotKey(uint32_t signature, int id) override;
  bool listening_ = false;
};

// The kit's system-wide event monitor.
class CarbonMonitorEventsMBS : private InputEventSink {
 public:
  virtual ~CarbonMonitorEventsMBS();
  bool Listen();

  virtual bool Event_MouseDown(float x, float y, int modifierKeys, int button, int clickCount, int chord) { return false; }
  virtual bool Event_MouseUp(float x, float y, int modifierKeys, int button, int clickCount, int chord) { return false; }
  virtual bool Event_MouseMoved(float x, float y, int modifierKeys, float deltaX, float deltaY) { return false; }
  virtual bool Event_MouseDragged(float x, float y, int modifierKeys, float deltaX, float deltaY, int button,
                                  int clickCount, int chord) { return false; }

 private:
  bool OnMouseEvent(const MouseEvent& e) override;
  bool listening_ = false;
};

// The kit's global hot key.
class CarbonHotKeyMBS {
 public:
  void AddKey(int keycode, int keymodifier, int hotkeysignature, int hotkeyid);
  void RemoveKey();
  int LastError = 0;

 private:
  std::unique_ptr<HotKeyRegistration> registration_;
};

// The 32-bit code of four characters, the first in the most significant byte.
int32_t OSTypeFromStringMBS(const std::string& text);

// The framework's System object.
namespace System {
int MouseX();
int MouseY();
}  // namespace System

}  // namespace platform
