/*
 * Loads IconLogo.png from the bundle found for IconLogoView when constructed, keeping its bytes
 * and an image built from them, and composites that image in drawRect.
 */
#include "pane/IconLogoView.h"

#include "platform/kit/Bundle.h"

// Any missing step (no bundle, no resource path, unreadable file) leaves the image null, and
// drawRect then draws nothing.
IconLogoView::IconLogoView(const platform::NSRect& frame) : frame_(frame) {
  auto bundle = platform::NSBundle::bundleForClass("IconLogoView");
  auto path = bundle ? bundle->pathForImageResource("IconLogo.png") : std::nullopt;
  if (path) iconlogoImageData = platform::DataWithContentsOfFile(*path);
  if (iconlogoImageData) iconLogoImage = std::make_unique<platform::NSImage>(*iconlogoImageData);
}

IconLogoView::~IconLogoView() { iconLogoImage.reset(); }

void IconLogoView::drawRect(const platform::NSRect&) {
  // Always the whole image at the origin, whatever part is asked for.
  if (iconLogoImage) iconLogoImage->compositeToPoint(0, 0, platform::NSCompositeSourceOver);
}
