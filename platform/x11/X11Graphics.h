// The GraphicsContext of an overlay window. It records each frame's operations
// with their arguments and hands the frame to its target at Flush, where it is
// replayed with cairo; the target can then skip a frame equal to the last one.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/display/Graphics.h"

namespace platform::x11 {

struct FrameOp {
  enum Kind : uint8_t {
    kSetAlpha,
    kClearRect,
    kTranslate,
    kRotate,
    kSetFillColor,
    kAddArc,
    kAddRect,
    kFillPath,
    kEOFillPath,
    // Carry a context's state into the frame after its first Flush.
    kSetMatrix,
    kMoveTo,
    kLineTo,
    kCurveTo,
    kClosePath,
  };
  Kind kind = kSetAlpha;
  bool clockwise = false;
  uint8_t unused[6] = {};  // no hidden padding: SameFrame compares bytes
  double v[6] = {};
  bool operator==(const FrameOp&) const = default;
};
static_assert(sizeof(FrameOp) == 56, "FrameOp must have no padding");

using Frame = std::vector<FrameOp>;

// Byte for byte: cheap enough for every pointer report, and a frame holding
// a NaN still equals itself.
bool SameFrame(const Frame& a, const Frame& b);

// Where the frames of a context go.
class FrameTarget {
 public:
  virtual ~FrameTarget() = default;
  virtual void Present(const Frame& frame) = 0;
};

struct FillState {
  double alpha = 1;  // global
  double red = 0, green = 0, blue = 0, fillAlpha = 1;
};

// Runs a frame on cr, which starts in device space with an empty path. With
// paint false only the matrix, path, alpha and colour advance.
void ReplayFrame(cairo_t* cr, const Frame& frame, bool paint, FillState* state);

// A context whose frames go to target; it does nothing once target is gone.
std::unique_ptr<GraphicsContext> MakeRecordingContext(std::weak_ptr<FrameTarget> target);

}  // namespace platform::x11
