// Free functions of the application framework that the agent calls everywhere.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The one conversion of a double to a 32-bit integer: round to nearest, halves
// away from zero (77.5 -> 78, -77.5 -> -78); values beyond the 32-bit range
// saturate, NaN gives 0.
int32_t CInt(double v);

// A colour packed 0xRRGGBB; each component is clamped to 0..255 first, so an
// out-of-range component never spills into its neighbour.
int32_t RGB(int32_t red, int32_t green, int32_t blue);

// The framework's clock, in microseconds.
double Microseconds();

// The framework's modal message box.
void MsgBox(const std::string& text);

namespace System {
// One line on standard error, which a desktop session keeps in its journal.
void DebugLog(const std::string& text);
}  // namespace System

}  // namespace platform
