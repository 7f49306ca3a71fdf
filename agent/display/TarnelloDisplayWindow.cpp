/*
 * Defines the overlay window: its layout, its set-up as a transparent, click-through, shadowless
 * window, and its drawing of the highlight. Paint events and UpdateDisplay both end in
 * UpdateDisplayMac. That method reads DisplayModule's size, colour, rotation and opacities, then
 * paints, around the window's middle, every shape whose entry is above zero. During a cross-fade
 * two shapes are therefore drawn at once.
 */
#include "agent/display/TarnelloDisplayWindow.h"

#include "agent/display/DisplayModule.h"
#include "platform/app/Framework.h"

TarnelloDisplayWindow::TarnelloDisplayWindow() : platform::Window(Layout()) {}

platform::WindowLayout TarnelloDisplayWindow::Layout() {
  // The design's window is frameless, global and floating (frame 7, proc 1104,
  // composite); the overlay backend is all of that by itself, so only what it
  // reads is set here.
  platform::WindowLayout l;
  // Only the size at creation; TurnOnDisplay calls FitDisplayToScreen right after construction,
  // which sets the highlight's size.
  l.width = 240;
  l.height = 160;
  l.hasBackColor = false;
  l.backColor = 0xFFFFFF;
  l.title = "Tarnello";
  l.visible = true;
  return l;
}

void TarnelloDisplayWindow::Constructor() {
  // If transparency cannot be set, the user gets the message box and the window still opens,
  // without the click-through and no-shadow settings.
  if (MakeTransparentMBS()) {
    SetIgnoreClicksMBS(true);
    SetHasNoShadowMBS(true);
  } else {
    platform::MsgBox("An error occured.");
  }
  Open();
}

void TarnelloDisplayWindow::UpdateDisplay() { UpdateDisplayMac(); }

void TarnelloDisplayWindow::Event_Paint(platform::Graphics*) { UpdateDisplay(); }

void TarnelloDisplayWindow::Event_Close() {}

void TarnelloDisplayWindow::UpdateDisplayMac() {
  using namespace DisplayModule;
  auto g = CGContextMBS();
  // Without a context nothing is drawn this time; the next tick or paint tries again.
  if (!g) return;

  const double W = static_cast<double>(CurrentWidth);
  const double H = static_cast<double>(CurrentHeight);
  constexpr double kPi = 3.141592653589793;
  constexpr float kFullTurn = 6.2831855f;  // 2π in single precision
  auto f = [](double v) { return static_cast<float>(v); };
  // A full circle around the origin, which after the translation below is the window's centre.
  auto circle = [&](double r) { g->AddArc(0.0f, 0.0f, f(r), kFullTurn, 0.0f, true); };
  auto rect = [&](double left, double top, double width, double height) {
    g->AddRect(platform::CGMakeRect(f(left), f(top), f(width), f(height)));
  };
  // −W/2 negates the integer before the halving.
  const double negHalfW = -W / 2.0;
  const double negHalfH = -H / 2.0;

  // CurrentOpacity is a percentage. For example, opacity 80, state opacity 0.5 and pulsation 1.0
  // give alpha 0.8 × 0.5 × 1.0 = 0.4.
  g->SetAlpha(f(((CurrentOpacity * DisplayStateOpacity) / 100.0) * PulsationOpacity));
  // Cleared in window coordinates, before the translation, so the whole W by H area is wiped.
  g->ClearRect(platform::CGMakeRect(0.0f, 0.0f, f(W), f(H)));
  g->TranslateCTM(f(W / 2.0), f(H / 2.0));
  // Degrees to radians with the sign negated, e.g. 90 becomes −π/2.
  g->RotateCTM(f(-static_cast<double>(CurrentRotation) * kPi / 180.0));

  const double red = static_cast<double>((CurrentColor >> 16) & 255) / 255.0;
  const double green = static_cast<double>((CurrentColor >> 8) & 255) / 255.0;
  const double blue = static_cast<double>(CurrentColor & 255) / 255.0;

  const auto& shapes = *CurrentShapeOpacities;
  // Each shape's own entry is its fill alpha, on top of the global alpha set above.
  for (int32_t code = Disc; code <= Bar; ++code) {
    const double entry = shapes[code];
    if (!(entry > 0.0)) continue;
    g->SetRGBFillColor(f(red), f(green), f(blue), f(entry));
    switch (code) {
      case Disc:
        // Circles take their radius from the width alone, so a height below the width cuts them
        // off at top and bottom.
        circle(W / 2.0);
        g->FillPath();
        break;
      case Ring:
        // The even-odd fill of two circles leaves only the band between them; with W = 100 that is
        // radii 40 to 50.
        circle(W / 2.0 - W * 0.1);
        circle(W / 2.0);
        g->EOFillPath();
        break;
      case Cross:
        // One bar spans the full width at a tenth of the height, the other the full height at a
        // tenth of the width.
        rect(negHalfW, -(H * 0.1) / 2.0, W, H * 0.1);
        rect(-(W * 0.1) / 2.0, negHalfH, W * 0.1, H);
        g->FillPath();
        break;
      case Target:
        // Two bands, radii 0.3W to 0.4W and 0.1W to 0.2W, then a cross of bars 4% thick.
        circle(W / 2.0 - W * 0.2);
        circle(W / 2.0 - W * 0.1);
        g->EOFillPath();
        circle(W / 2.0 - W * 0.4);
        circle(W / 2.0 - W * 0.3);
        g->EOFillPath();
        rect(negHalfW, -(H * 0.04) / 2.0, W, H * 0.04);
        rect(-(W * 0.04) / 2.0, negHalfH, W * 0.04, H);
        g->FillPath();
        break;
      case Bar:
        rect(-(W * 0.1) / 2.0, negHalfH, W * 0.1, H);
        g->FillPath();
        break;
    }
  }
  g->Flush();
}
