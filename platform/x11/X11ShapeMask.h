// The shape cut from a painted frame, for windows without real alpha.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

namespace platform::x11 {

// Scratch space kept between frames so that cutting a mask allocates nothing.
struct ShapeMaskScratch {
  std::vector<xcb_rectangle_t> row, band;
};

// From premultiplied ARGB32 pixels (stride in pixels): `out` (width * height
// pixels) gets every pixel that shows at all opaque, at its full colour, and
// every other pixel 0; `rects` gets the rectangles covering the pixels that
// show, rows with the same runs joined into one band.
void CutShapeMask(const uint32_t* pixels, int stride, int width, int height, uint32_t* out,
                  std::vector<xcb_rectangle_t>* rects, ShapeMaskScratch* scratch);

}  // namespace platform::x11
