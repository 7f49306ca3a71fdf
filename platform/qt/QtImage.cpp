/*
 * Decodes kit images into QImage and draws them onto the painter a PaintScope has made current.
 * The painter and the view height live in file-level variables that PaintScope sets and restores,
 * so scopes nest. Composite outside any scope does nothing. The height turns the kit's bottom-up y
 * into Qt's top-down y.
 */
#include "platform/qt/QtImage.h"

#include <QImage>
#include <QPainter>

namespace platform::qt {
namespace {

QPainter* currentPainter = nullptr;
int currentHeight = 0;

class QtImage : public ImageBackend {
 public:
  explicit QtImage(QImage image) : image_(std::move(image)) {}
  int width() const override { return image_.width(); }
  int height() const override { return image_.height(); }
  const QImage& image() const { return image_; }

 private:
  QImage image_;
};

class QtImageService : public ImageService {
 public:
  std::shared_ptr<ImageBackend> Decode(const std::string& bytes) override {
    QImage image;
    // QImage detects the format from the bytes; data it cannot decode gives null.
    if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size())))
      return nullptr;
    return std::make_shared<QtImage>(std::move(image));
  }
  void Composite(const ImageBackend& image, double x, double y, int operation) override {
    if (!currentPainter) return;
    // The image must be one this service decoded; no other backend type is checked.
    const auto& qimage = static_cast<const QtImage&>(image).image();
    currentPainter->save();
    // Any operation other than NSCompositeSourceOver is drawn as Source, which replaces the pixels
    // underneath, alpha included.
    currentPainter->setCompositionMode(operation == NSCompositeSourceOver ? QPainter::CompositionMode_SourceOver
                                                                          : QPainter::CompositionMode_Source);
    // The image's bottom edge sits y above the view's bottom. A 20-pixel image at y 10 in a
    // 100-pixel view has its top at 100 - 10 - 20 = 70.
    currentPainter->drawImage(QPointF(x, currentHeight - y - qimage.height()), qimage);
    currentPainter->restore();
  }
};

}  // namespace

std::shared_ptr<ImageService> MakeQtImageService() { return std::make_shared<QtImageService>(); }

PaintScope::PaintScope(QPainter* painter, int viewHeight) : previous_(currentPainter), previousHeight_(currentHeight) {
  currentPainter = painter;
  currentHeight = viewHeight;
}

PaintScope::~PaintScope() {
  currentPainter = previous_;
  currentHeight = previousHeight_;
}

}  // namespace platform::qt
