/*
 * Turns a premultiplied ARGB32 frame into an opaque copy and a list of rectangles covering its
 * visible pixels. Each row is scanned once: pixels are un-premultiplied to full colour, runs of
 * visible pixels become rectangles, and consecutive rows with identical runs merge into one band.
 * The scratch vectors keep their capacity between calls.
 */
#include "platform/x11/X11ShapeMask.h"

#include <algorithm>
#include <array>

namespace platform::x11 {

namespace {

// 255/a in 16.16 fixed point: un-premultiplying without a division per pixel.
constexpr auto kUnpremultiply = [] {
  std::array<uint32_t, 256> t{};
  // t[0] stays 0; Opaque never reads it. For a = 128, t is 130560, about 1.99 in 16.16.
  for (uint32_t a = 1; a < 256; ++a) t[a] = (255u * 65536u + a / 2) / a;
  return t;
}();

uint32_t Opaque(uint32_t p) {
  uint32_t a = p >> 24;
  // Any nonzero alpha ends up opaque; alpha 0 gives 0 whatever the colour bits hold.
  if (a == 0 || a == 255) return a ? p : 0;
  uint32_t k = kUnpremultiply[a];
  // With a = 128 and red 64: (64 * 130560 + 0x8000) >> 16 = 128. The min caps channels that exceed
  // their alpha.
  uint32_t r = std::min(((p >> 16 & 0xff) * k + 0x8000) >> 16, 255u);
  uint32_t g = std::min(((p >> 8 & 0xff) * k + 0x8000) >> 16, 255u);
  uint32_t b = std::min(((p & 0xff) * k + 0x8000) >> 16, 255u);
  return 0xff000000u | r << 16 | g << 8 | b;
}

bool SameRuns(const std::vector<xcb_rectangle_t>& a, const std::vector<xcb_rectangle_t>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& p, const auto& q) {
           // Only x and width are compared: row rectangles keep y and height 0 until their band is
           // emitted.
           return p.x == q.x && p.width == q.width;
         });
}

}  // namespace

void CutShapeMask(const uint32_t* pixels, int stride, int width, int height, uint32_t* out,
                  std::vector<xcb_rectangle_t>* rects, ShapeMaskScratch* scratch) {
  std::vector<xcb_rectangle_t>& row = scratch->row;
  std::vector<xcb_rectangle_t>& band = scratch->band;
  rects->clear();
  band.clear();
  int bandY = 0, bandH = 0;
  auto emitBand = [&] {
    for (xcb_rectangle_t r : band) {
      r.y = static_cast<int16_t>(bandY);
      r.height = static_cast<uint16_t>(bandH);
      rects->push_back(r);
    }
  };
  for (int y = 0; y < height; ++y) {
    const uint32_t* in = pixels + size_t(y) * stride;
    uint32_t* to = out + size_t(y) * width;
    row.clear();
    int runStart = -1;
    // Fills are one colour, so most pixels repeat their left neighbour.
    uint32_t lastIn = 0, lastOut = 0;
    for (int x = 0; x < width; ++x) {
      if (in[x] != lastIn) {
        lastIn = in[x];
        lastOut = Opaque(lastIn);
      }
      to[x] = lastOut;
      if (lastOut) {
        if (runStart < 0) runStart = x;
      } else if (runStart >= 0) {
        row.push_back({static_cast<int16_t>(runStart), 0, static_cast<uint16_t>(x - runStart), 0});
        runStart = -1;
      }
    }
    // A run that reaches the right edge is closed here.
    if (runStart >= 0) row.push_back({static_cast<int16_t>(runStart), 0, static_cast<uint16_t>(width - runStart), 0});
    // Rows with the same runs become one band: a disc is a few dozen
    // rectangles, not one per row.
    if (bandH > 0 && SameRuns(row, band)) {
      ++bandH;
    } else {
      emitBand();
      // Swapping keeps both buffers' capacity, so later rows allocate nothing.
      band.swap(row);
      bandY = y;
      bandH = 1;
    }
  }
  emitBand();
}

}  // namespace platform::x11
