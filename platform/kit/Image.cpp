/*
 * Decodes the bytes once at construction through the image service, then composites the kept
 * backend through it.
 */
#include "platform/kit/Image.h"

#include "platform/core/Service.h"

namespace platform {

NSImage::NSImage(const std::string& data) : backend_(Service<ImageService>::Get().Decode(data)) {}

void NSImage::compositeToPoint(double x, double y, int operation) const {
  if (backend_) Service<ImageService>::Get().Composite(*backend_, x, y, operation);
}

}  // namespace platform
