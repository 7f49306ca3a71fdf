// The overlay window: borderless, transparent where nothing is drawn,
// click-through, without shadow, floating above every application.
#pragma once

#include "platform/display/Window.h"

class TarnelloDisplayWindow : public platform::Window {
 public:
  TarnelloDisplayWindow();

  // The design-time block the framework builds the window from.
  static platform::WindowLayout Layout();

  void Constructor();
  // The one redraw entry: draws the highlight from the display state now.
  void UpdateDisplay();
  void Event_Paint(platform::Graphics* g) override;
  void Event_Close() override;

 private:
  void UpdateDisplayMac();
};
