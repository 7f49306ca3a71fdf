/*
 * Holds the highlight's shared run-time state as namespace globals, plus the operations that
 * switch, size and place the overlay window. Status changes come in through ApplyStatus and
 * pointer reports through SetCursorPos. Both end by shoving DisplayUpdateTimer, whose ticks do the
 * fading, easing and redrawing. DisplayUpdateTimer must exist before any of these run.
 * TarnelloDisplay must exist before SetCursorPos, FitDisplayToScreen or CentreDisplayOnCursor,
 * since all three dereference it without a check.
 */
#include "agent/display/DisplayModule.h"

#include "agent/display/DisplayUpdateTimerClass.h"
#include "agent/display/TarnelloDisplayWindow.h"
#include "platform/app/Framework.h"
#include "platform/input/Input.h"
#include "shared/Identifiers.h"

namespace DisplayModule {

int32_t DisplayState = 0;
double DisplayStateOpacity = 0.0;
double CurrentOpacity = 0.0;
int32_t CurrentColor = 0;
int32_t CurrentWidth = 0;
int32_t CurrentHeight = 0;
int32_t CurrentRotation = 0;
// make_shared value-initialises the array, so every shape starts at opacity 0.0 and the chosen one
// fades in from nothing.
std::shared_ptr<ShapeOpacities> CurrentShapeOpacities = std::make_shared<ShapeOpacities>();
double PulsationOpacity = 0.0;
int32_t PulsationCosineX = 0;
int32_t CursorPosX = 0;
int32_t CursorPosY = 0;
bool CursorInMotion = false;
double LastMotionMicroseconds = 0.0;
std::shared_ptr<TarnelloDisplayWindow> TarnelloDisplay;
std::shared_ptr<DisplayUpdateTimerClass> DisplayUpdateTimer;

double* ShapeOpacity(int32_t shape) {
  // The null test also covers the time after ReleaseModules has reset the pointer.
  if (!CurrentShapeOpacities || shape < 0 || shape >= static_cast<int32_t>(CurrentShapeOpacities->size()))
    return nullptr;
  return &(*CurrentShapeOpacities)[shape];
}

void ApplyStatus(int32_t status) {
  if (status == tarnello::kStatusOn && DisplayState != Shown)
    TurnOnDisplay();
  else if (status == tarnello::kStatusOff && DisplayState != Hidden)
    TurnOffDisplay();
}

void SetCursorPos(int32_t x, int32_t y) {
  bool wasInMotion = CursorInMotion;
  // Only a real change of position refreshes the motion time; the flag is set here but only the
  // timer clears it.
  if (x != CursorPosX || y != CursorPosY) {
    LastMotionMicroseconds = platform::Microseconds();
    CursorInMotion = true;
  }
  CursorPosX = x;
  CursorPosY = y;
  CentreDisplayOnCursor();
  // A running timer redraws on its own tick, so redraw here only while it is idle; the window then
  // follows the pointer at once.
  if (DisplayState != Hidden && !DisplayUpdateTimer->Working) TarnelloDisplay->UpdateDisplay();
  // The flag can only become true here, so this shove starts the timer when motion begins and the
  // motion speeds need ticks.
  if (CursorInMotion != wasInMotion) DisplayUpdateTimer->Shove();
}

void TurnOnDisplay() {
  // A window is built only from Hidden. From FadingOut the open window is kept and simply fades
  // back in. SetCursorPos below runs while the state is still Hidden, so it places the window
  // without redrawing it.
  if (DisplayState == Hidden) {
    auto window = std::make_shared<TarnelloDisplayWindow>();
    window->Constructor();
    TarnelloDisplay = window;
    FitDisplayToScreen();
    SetCursorPos(platform::System::MouseX(), platform::System::MouseY());
  }
  DisplayState = FadingIn;
  DisplayUpdateTimer->Shove();
}

void TurnOffDisplay() {
  DisplayState = FadingOut;
  DisplayUpdateTimer->Shove();
}

void FitDisplayToScreen() {
  TarnelloDisplay->SetWidth(CurrentWidth);
  TarnelloDisplay->SetHeight(CurrentHeight);
}

void CentreDisplayOnCursor() {
  // For example, a pointer at x 500 with width 240 gives left 500 − 120 = 380.
  double left = static_cast<double>(CursorPosX) - static_cast<double>(CurrentWidth) / 2.0;
  TarnelloDisplay->SetLeft(platform::CInt(left));
  double top = static_cast<double>(CursorPosY) - static_cast<double>(CurrentHeight) / 2.0;
  TarnelloDisplay->SetTop(platform::CInt(top));
}

void FitDisplayToHighlight() {
  FitDisplayToScreen();
  CentreDisplayOnCursor();
}

}  // namespace DisplayModule
