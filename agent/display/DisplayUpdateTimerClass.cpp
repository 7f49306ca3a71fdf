#include "agent/display/DisplayUpdateTimerClass.h"

#include <cmath>

#include "agent/display/DisplayModule.h"
#include "agent/display/TarnelloDisplayWindow.h"
#include "agent/settings/SettingsModule.h"
#include "platform/app/Framework.h"

namespace {

constexpr double kMotionWindow = 500000.0;
constexpr double kPi = 3.141592653589793;

// Settings from outside may hold any number: a speed code other than the four
// known ones counts as Steady, so that it can never keep the timer running.
int32_t Speed(int32_t code) { return code >= DisplayModule::Steady && code <= DisplayModule::Fast ? code : 0; }

// The rotation the highlight settles on: the setting taken into 0..359, so that
// a setting of 360 or more, or below 0, is reachable.
int32_t RotationTarget() {
  int32_t r = SettingsModule::PointerRotation % 360;
  return r < 0 ? r + 360 : r;
}

int32_t Channel(int32_t color, int shift) { return (color >> shift) & 255; }

// A tenth of the way, landing exactly: once a tenth of the gap no longer moves
// the converted value, step by one, so that the value comes to rest on its
// setting and the timer can stop.
int32_t EaseInteger(int32_t current, int32_t target) {
  int32_t next = platform::CInt(static_cast<double>(current) * 0.9 + static_cast<double>(target) * 0.1);
  if (next == current && current != target) next += target > current ? 1 : -1;
  return next;
}

// Within a hundredth of a percent the remaining glide is invisible; land on the
// setting so that the timer can stop.
double EaseOpacity(double current, int32_t target) {
  double t = static_cast<double>(target);
  double next = current * 0.9 + t * 0.1;
  return std::fabs(next - t) < 0.01 ? t : next;
}

}  // namespace

void DisplayUpdateTimerClass::Constructor() { SetPeriod(33); }

void DisplayUpdateTimerClass::Shove() {
  using namespace DisplayModule;
  using namespace SettingsModule;
  bool needs = false;
  if (DisplayState != Hidden) {
    if (DisplayState == FadingIn || DisplayState == FadingOut) needs = true;
    double elapsed = platform::Microseconds() - LastMotionMicroseconds;
    if (elapsed < kMotionWindow) {
      CursorInMotion = true;
      if (Speed(PointerPulsation) != 0 || Speed(PointerSpin) != 0 || Speed(PointerPulsationMotion) != 0 ||
          Speed(PointerSpinMotion) != 0)
        needs = true;
    } else {
      CursorInMotion = false;
      if (Speed(PointerPulsation) != 0 || PulsationOpacity < 1.0) needs = true;
      if (Speed(PointerSpin) != 0 || CurrentRotation != RotationTarget()) needs = true;
    }
    if (static_cast<double>(PointerOpacity) != CurrentOpacity) needs = true;
    for (int shift : {16, 8, 0})
      if (Channel(CurrentColor, shift) != Channel(PointerSolidColor, shift)) needs = true;
    if (CurrentWidth != PointerWidth) needs = true;
    if (CurrentHeight != PointerHeight) needs = true;
    if (CurrentRotation != RotationTarget()) needs = true;
    if (const double* entry = ShapeOpacity(PointerShape)) {
      if (*entry < 1.0) needs = true;
    } else {
      // A code outside the five shapes has no entry to fade in: fade every
      // shape out, then stop.
      for (double e : *CurrentShapeOpacities)
        if (e > 0.0) needs = true;
    }
  }
  if (needs && !Working) {
    SetMode(kModeMultiple);
    Working = true;
  } else if (!needs) {
    SetMode(kModeOff);
    Working = false;
  }
}

void DisplayUpdateTimerClass::Event_Action() {
  using namespace DisplayModule;
  using namespace SettingsModule;

  // Fade.
  if (DisplayState == FadingIn) {
    DisplayStateOpacity = DisplayStateOpacity + 0.05;
    if (!(DisplayStateOpacity < 1.0)) {
      DisplayStateOpacity = 1.0;
      DisplayState = Shown;
    }
  } else if (DisplayState == FadingOut) {
    DisplayStateOpacity = DisplayStateOpacity - 0.05;
    if (!(DisplayStateOpacity > 0.0)) {
      DisplayStateOpacity = 0.0;
      DisplayState = Hidden;
      TarnelloDisplay->Close();
    }
  }

  // Motion flag and the speeds it selects.
  CursorInMotion = (platform::Microseconds() - LastMotionMicroseconds) < kMotionWindow;
  int32_t pulsation = Speed(CursorInMotion ? PointerPulsationMotion : PointerPulsation);
  int32_t spin = Speed(CursorInMotion ? PointerSpinMotion : PointerSpin);

  // Pulsation. Only the phase modulo 360 matters, so keep it there: it never overflows.
  if (pulsation == Steady) {
    PulsationOpacity = PulsationOpacity + 0.1;
    if (!(PulsationOpacity < 1.0)) {
      PulsationOpacity = 1.0;
      PulsationCosineX = 0;
    }
  } else {
    static constexpr int32_t kPhaseStep[] = {0, 9, 18, 36};
    PulsationCosineX = (PulsationCosineX % 360 + kPhaseStep[pulsation]) % 360;
    PulsationOpacity = (std::cos(static_cast<double>(PulsationCosineX) * kPi / 180.0) + 1.0) / 2.0;
  }

  // Spin. A rotation outside 0..359 (from the settings at start-up) is first
  // taken into that range; it looks the same and can then settle.
  if (CurrentRotation < 0 || CurrentRotation >= 360) {
    CurrentRotation %= 360;
    if (CurrentRotation < 0) CurrentRotation += 360;
  }
  if (spin == Steady) {
    int32_t target = RotationTarget();
    if (CurrentRotation < target) {
      CurrentRotation += 10;
      if (CurrentRotation > target) CurrentRotation = target;
    }
    if (CurrentRotation > target) CurrentRotation += std::min(10, 360 + target - CurrentRotation);
  } else {
    static constexpr int32_t kSpinStep[] = {0, 2, 5, 10};
    CurrentRotation += kSpinStep[spin];
  }
  if (CurrentRotation >= 360) CurrentRotation -= 360;

  // Easing, a tenth of the remaining way.
  CurrentOpacity = EaseOpacity(CurrentOpacity, PointerOpacity);
  int32_t red = EaseInteger(Channel(CurrentColor, 16), Channel(PointerSolidColor, 16));
  int32_t green = EaseInteger(Channel(CurrentColor, 8), Channel(PointerSolidColor, 8));
  int32_t blue = EaseInteger(Channel(CurrentColor, 0), Channel(PointerSolidColor, 0));
  CurrentColor = platform::RGB(red, green, blue);
  const int32_t width = CurrentWidth, height = CurrentHeight;
  CurrentWidth = EaseInteger(CurrentWidth, PointerWidth);
  CurrentHeight = EaseInteger(CurrentHeight, PointerHeight);
  const bool resized = CurrentWidth != width || CurrentHeight != height;

  // Shape cross-fade.
  auto& shapes = *CurrentShapeOpacities;
  for (int32_t code = 0; code < static_cast<int32_t>(shapes.size()); ++code) {
    if (code == PointerShape) {
      if (shapes[code] < 1.0) shapes[code] = shapes[code] + 0.1;
    } else if (shapes[code] > 0.0) {
      shapes[code] = shapes[code] - 0.1;
    }
  }

  if (DisplayState != Hidden) {
    // Only on a change: at rest the window's geometry is not touched.
    if (resized) FitDisplayToHighlight();
    TarnelloDisplay->UpdateDisplay();
  }
  Shove();
}
