// NSImage: an image decoded from bytes and composited into the view being
// drawn, through the image service.
#pragma once

#include <memory>
#include <string>

namespace platform {

class ImageBackend {
 public:
  virtual ~ImageBackend() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
};

class ImageService {
 public:
  virtual ~ImageService() = default;
  // Null when the bytes are no image.
  virtual std::shared_ptr<ImageBackend> Decode(const std::string& bytes) = 0;
  // Draws at its own size with its origin at (x, y) of the view being drawn.
  virtual void Composite(const ImageBackend& image, double x, double y, int operation) = 0;
};

// NSCompositeSourceOver: the image over what lies beneath.
inline constexpr int NSCompositeSourceOver = 2;

class NSImage {
 public:
  // An empty image when the bytes are no image.
  explicit NSImage(const std::string& data);
  bool isValid() const { return backend_ != nullptr; }
  int width() const { return backend_ ? backend_->width() : 0; }
  int height() const { return backend_ ? backend_->height() : 0; }
  void compositeToPoint(double x, double y, int operation) const;

 private:
  std::shared_ptr<ImageBackend> backend_;
};

}  // namespace platform
