// Images for kit views drawn in Qt: decoded with QImage, composited with the
// painter of the view being drawn. Kit views are not flipped: their origin is
// the bottom-left corner, y upwards.
#pragma once

#include <memory>

#include "platform/kit/Image.h"

class QPainter;

namespace platform::qt {

std::shared_ptr<ImageService> MakeQtImageService();

// Makes the painter current for Composite while a kit view draws.
class PaintScope {
 public:
  PaintScope(QPainter* painter, int viewHeight);
  ~PaintScope();
  PaintScope(const PaintScope&) = delete;
  PaintScope& operator=(const PaintScope&) = delete;

 private:
  QPainter* previous_;
  int previousHeight_;
};

}  // namespace platform::qt
