// Translation between the Mac key vocabulary the agent speaks (virtual key
// codes, Carbon modifier bits) and X keysyms and modifier masks.
#pragma once

#include <cstdint>

namespace platform::x11 {

// The X keysym of a Mac virtual key code; 0 for a code we cannot place.
uint32_t KeysymForMacKeyCode(int macKeyCode);

// Shift, Control, Mod1 (Option) and Mod4 (Command); other Carbon bits are dropped.
uint16_t XModifiersForCarbon(int carbonModifiers);

// The Carbon bits of an X modifier state (Caps Lock as alpha lock).
int CarbonModifiersForX(uint16_t state);

}  // namespace platform::x11
