// Cutting the shape from painted premultiplied pixels: no X server needed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/x11/X11ShapeMask.h"

namespace x11display {
namespace {

struct Rect {
  int x, y, width, height;
  bool operator==(const Rect&) const = default;
};

void PrintTo(const Rect& r, std::ostream* os) { *os << r.width << "x" << r.height << "+" << r.x << "+" << r.y; }

struct MaskCase {
  const char* name;
  int width, height;
  std::vector<uint32_t> pixels;  // premultiplied ARGB, row after row
  std::vector<uint32_t> shown;   // what the window shows where the mask lets it
  std::vector<Rect> rects;
};

constexpr uint32_t kRed = 0xffff0000, kNone = 0;

const MaskCase kMasks[] = {
    {"NothingPainted", 3, 2, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {}},
    // Colour without alpha is no pixel at all.
    {"ColourWithoutAlpha", 2, 1, {0x00ff0000, 0x0000ff00}, {kNone, kNone}, {}},
    {"OnePixel", 3, 1, {0, kRed, 0}, {0, kRed, 0}, {{1, 0, 1, 1}}},
    // Half-covered red comes out at full strength: the mask makes it opaque.
    {"HalfAlphaIsUnpremultiplied", 1, 1, {0x80800000}, {kRed}, {{0, 0, 1, 1}}},
    {"FaintestAlphaStillShows", 1, 1, {0x01010000}, {kRed}, {{0, 0, 1, 1}}},
    {"RoundedToNearest", 2, 1, {0x03010203, 0x40102030}, {0xff55aaff, 0xff4080bf}, {{0, 0, 2, 1}}},
    {"RunsToTheRightEdge", 4, 1, {0, kRed, kRed, kRed}, {0, kRed, kRed, kRed}, {{1, 0, 3, 1}}},
    {"TwoRunsInARow", 5, 1, {kRed, 0, 0, kRed, kRed}, {kRed, 0, 0, kRed, kRed}, {{0, 0, 1, 1}, {3, 0, 2, 1}}},
    // Equal rows join into one band; a different row starts the next.
    {"BandsOfEqualRows",
     3,
     4,
     {0, kRed, 0, 0, kRed, 0, kRed, kRed, kRed, 0, 0, 0},
     {0, kRed, 0, 0, kRed, 0, kRed, kRed, kRed, 0, 0, 0},
     {{1, 0, 1, 2}, {0, 2, 3, 1}}},
};

class ShapeMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(ShapeMaskTest, OpaqueColoursAndTheRectanglesThatShowThem) {
  const MaskCase& c = GetParam();
  // A stride wider than the frame, as cairo gives: the padding never shows.
  const int stride = c.width + 2;
  std::vector<uint32_t> padded(size_t(stride) * c.height, kRed);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) padded[size_t(y) * stride + x] = c.pixels[size_t(y) * c.width + x];
  std::vector<uint32_t> out(c.pixels.size(), 0xdeadbeef);
  std::vector<xcb_rectangle_t> rects = {{9, 9, 9, 9}};  // left over from the last frame
  platform::x11::ShapeMaskScratch scratch;
  platform::x11::CutShapeMask(padded.data(), stride, c.width, c.height, out.data(), &rects, &scratch);

  EXPECT_EQ(out, c.shown);
  std::vector<Rect> got;
  for (const auto& r : rects) got.push_back({r.x, r.y, r.width, r.height});
  EXPECT_EQ(got, c.rects);
}

INSTANTIATE_TEST_SUITE_P(Masks, ShapeMaskTest, ::testing::ValuesIn(kMasks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace x11display
