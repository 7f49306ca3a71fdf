// The highlight's run-time state and the operations that show, hide, size and
// move it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

class TarnelloDisplayWindow;
class DisplayUpdateTimerClass;

namespace DisplayModule {

// Display-state codes.
enum : int32_t { FadingIn = 0, Shown = 1, FadingOut = 2, Hidden = 3 };
// Shape codes.
enum : int32_t { Disc = 0, Ring = 1, Cross = 2, Target = 3, Bar = 4 };
// Pulsation and spin speed codes.
enum : int32_t { Steady = 0, Slow = 1, Medium = 2, Fast = 3 };

using ShapeOpacities = std::array<double, 5>;

extern int32_t DisplayState;
extern double DisplayStateOpacity;
extern double CurrentOpacity;
extern int32_t CurrentColor;
extern int32_t CurrentWidth;
extern int32_t CurrentHeight;
extern int32_t CurrentRotation;
extern std::shared_ptr<ShapeOpacities> CurrentShapeOpacities;
extern double PulsationOpacity;
extern int32_t PulsationCosineX;
extern int32_t CursorPosX;
extern int32_t CursorPosY;
extern bool CursorInMotion;
extern double LastMotionMicroseconds;
extern std::shared_ptr<TarnelloDisplayWindow> TarnelloDisplay;
extern std::shared_ptr<DisplayUpdateTimerClass> DisplayUpdateTimer;

void TurnOnDisplay();
void TurnOffDisplay();
void FitDisplayToScreen();
// Places the window so that its middle is the last pointer position, by the
// one rounding (CInt) every placement uses.
void CentreDisplayOnCursor();
// Sizes the window to the highlight and centres it on the pointer again. The
// timer calls it on each tick that changes the size while the window shows:
// a window left at its switch-on size cuts a larger shape off and keeps the
// old pixels around a smaller one.
void FitDisplayToHighlight();
// Switches the display to what a status asks for: on unless already shown,
// off unless already hidden; any other status code leaves it alone.
void ApplyStatus(int32_t status);
void SetCursorPos(int32_t x, int32_t y);

// The entry of CurrentShapeOpacities for a shape code, or null for a code
// outside the five shapes (settings from outside may hold any number).
double* ShapeOpacity(int32_t shape);

}  // namespace DisplayModule
