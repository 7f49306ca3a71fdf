// The logo view of the pane's interface file: draws the bundle's IconLogo.png
// at its own size at the view's origin.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/kit/Controls.h"
#include "platform/kit/Image.h"

class IconLogoView : public platform::NSCustomView {
 public:
  explicit IconLogoView(const platform::NSRect& frame);  // initWithFrame
  ~IconLogoView() override;                              // dealloc

  void drawRect(const platform::NSRect& rect) override;
  bool isOpaque() const override { return false; }

  std::optional<std::string> iconlogoImageData;
  std::unique_ptr<platform::NSImage> iconLogoImage;

 private:
  platform::NSRect frame_;
};
