// The X11 input service: the listeners, fed by the pointer listener
// (X11Pointer: XInput 2 raw events on the root window, the pointer position)
// and the hot keys (X11HotKeys: key grabs and raw key presses on the root window).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/input/Input.h"
#include "platform/x11/X11Connection.h"

namespace platform::x11 {

// RegisterHotKey's errors carry Carbon's values, so code written for Carbon
// reads them the same way.
inline constexpr int kHotKeyExistsError = -9878;   // another client (or this one) holds the combination
inline constexpr int kHotKeyInvalidError = -9879;  // no such key in the current keymap, or the grab was refused

std::shared_ptr<platform::InputService> MakeX11Input(std::shared_ptr<Connection> conn);

// Pointer queries a service made by MakeX11Input has sent so far, for tests
// and benchmarks; 0 for any other service.
uint64_t X11InputPointerQueries(const platform::InputService& input);

}  // namespace platform::x11
