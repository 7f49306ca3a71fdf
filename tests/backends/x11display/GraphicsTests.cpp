// The recording context and its cairo replay, on an image surface: no X needed.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "platform/x11/X11Graphics.h"

namespace {

using platform::CGMakeRect;
using platform::GraphicsContext;
using namespace platform::x11;

// Start angle for full-circle arcs: each one runs from a full turn down to 0.
constexpr float k2Pi = 6.2831855f;

// FrameTarget that replays each presented frame onto a 40x40 ARGB32 image surface and counts the
// presents.
class ImageTarget : public FrameTarget {
 public:
  ImageTarget() : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40)) {}
  ~ImageTarget() override { cairo_surface_destroy(surface_); }
  void Present(const Frame& frame) override {
    cairo_t* cr = cairo_create(surface_);
    // A new FillState is made for each frame, so no fill state is carried from one present to the
    // next.
    FillState st;
    ReplayFrame(cr, frame, true, &st);
    cairo_destroy(cr);
    // Cairo requires a flush before the pixel data is read directly through the data pointer.
    cairo_surface_flush(surface_);
    ++frames;
  }
  // Premultiplied 0xAARRGGBB.
  uint32_t At(int x, int y) const {
    auto* data = cairo_image_surface_get_data(surface_);
    // Rows are addressed by the surface stride, which can be wider than 4 bytes times the width.
    return reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface_))[x];
  }
  int frames = 0;

 private:
  cairo_surface_t* surface_;
};

// A pixel position and its expected colour, in the same premultiplied format that At returns.
struct Probe {
  int x, y;
  uint32_t argb;
};

struct DrawCase {
  const char* name;
  std::function<void(GraphicsContext&)> draw;
  std::vector<Probe> probes;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }

// Each of the four bytes may differ by up to 3, which allows for antialiasing and rounding;
// 0x40400000 against 0x3f410000 passes.
bool Near(uint32_t a, uint32_t b) {
  for (int s = 0; s < 32; s += 8)
    if (std::abs(int((a >> s) & 0xff) - int((b >> s) & 0xff)) > 3) return false;
  return true;
}

class ReplayTest : public ::testing::TestWithParam<DrawCase> {};

// Drawing only records operations; the explicit Flush is what replays them onto the image before
// the probes are read.
TEST_P(ReplayTest, PixelsMatchQuartzSemantics) {
  auto target = std::make_shared<ImageTarget>();
  auto g = MakeRecordingContext(target);
  GetParam().draw(*g);
  g->Flush();
  for (const Probe& p : GetParam().probes)
    EXPECT_TRUE(Near(target->At(p.x, p.y), p.argb))
        << "at (" << p.x << "," << p.y << ") got " << std::hex << target->At(p.x, p.y) << " expected " << p.argb;
}

const DrawCase kDrawCases[] = {
    {"FullCircleFrom2PiTo0Clockwise",
     [](GraphicsContext& g) {
       g.TranslateCTM(20, 20);
       g.SetRGBFillColor(1, 0, 0, 1);
       // Going clockwise from a full turn down to 0 must give a whole circle, not an empty arc:
       // the centre and points 8 px inside are red, and points 15 px out stay clear.
       g.AddArc(0, 0, 10, k2Pi, 0, true);
       g.FillPath();
     },
     {{20, 20, 0xffff0000}, {20, 12, 0xffff0000}, {12, 20, 0xffff0000}, {20, 35, 0}, {35, 20, 0}}},
    {"FillAlphaAboveOnePaintsOpaque",
     [](GraphicsContext& g) {
       // A fill alpha above 1 is clamped, so the fill comes out fully opaque.
       g.SetRGBFillColor(0, 0, 1, 1.5f);
       g.AddRect(CGMakeRect(0, 0, 10, 10));
       g.FillPath();
     },
     {{5, 5, 0xff0000ff}}},
    {"FillAlphaBelowZeroPaintsNothing",
     [](GraphicsContext& g) {
       // A fill alpha below 0 is clamped to 0, so the pixel stays transparent.
       g.SetRGBFillColor(0, 0, 1, -0.1f);
       g.AddRect(CGMakeRect(0, 0, 10, 10));
       g.FillPath();
     },
     {{5, 5, 0}}},
    {"GlobalAlphaMultipliesFillAlpha",
     [](GraphicsContext& g) {
       // The effective alpha is 0.5 × 0.5 = 0.25, about 0x40, and premultiplied red is 255 × 0.25,
       // also about 0x40, which gives 0x40400000.
       g.SetAlpha(0.5f);
       g.SetRGBFillColor(1, 0, 0, 0.5f);
       g.AddRect(CGMakeRect(0, 0, 10, 10));
       g.FillPath();
     },
     {{5, 5, 0x40400000}}},
    {"ClearRectIgnoresGlobalAlpha",
     [](GraphicsContext& g) {
       g.SetRGBFillColor(0, 1, 0, 1);
       g.AddRect(CGMakeRect(0, 0, 40, 40));
       g.FillPath();
       g.SetAlpha(0.3f);
       // The cleared area comes out fully transparent even though global alpha is 0.3, while the
       // fill outside it stays opaque green.
       g.ClearRect(CGMakeRect(5, 5, 10, 10));
     },
     {{10, 10, 0}, {2, 2, 0xff00ff00}}},
    {"ClearRectUsesCurrentTransform",
     [](GraphicsContext& g) {
       g.SetRGBFillColor(0, 1, 0, 1);
       g.AddRect(CGMakeRect(0, 0, 40, 40));
       g.FillPath();
       g.TranslateCTM(20, 20);
       // After the translation the cleared area covers 20..25 on both axes, so (22,22) is clear
       // and (2,2) is still green.
       g.ClearRect(CGMakeRect(0, 0, 5, 5));
     },
     {{22, 22, 0}, {2, 2, 0xff00ff00}}},
    {"ClearRectKeepsPathBeingBuilt",
     [](GraphicsContext& g) {
       g.SetRGBFillColor(1, 0, 0, 1);
       g.AddRect(CGMakeRect(0, 0, 10, 10));
       // Clearing must not discard the rectangle already added, so the FillPath that follows still
       // paints it red.
       g.ClearRect(CGMakeRect(20, 20, 5, 5));
       g.FillPath();
     },
     {{5, 5, 0xffff0000}}},
    {"EvenOddLeavesRingHole",
     [](GraphicsContext& g) {
       g.TranslateCTM(20, 20);
       g.SetRGBFillColor(1, 0, 0, 1);
       // Both circles turn the same way, so under even-odd the inner disc is a hole; (20,8) lies
       // 12 px from the centre, between the two radii.
       g.AddArc(0, 0, 8, k2Pi, 0, true);
       g.AddArc(0, 0, 16, k2Pi, 0, true);
       g.EOFillPath();
     },
     {{20, 20, 0}, {20, 8, 0xffff0000}, {20, 32, 0xffff0000}}},
    {"NonZeroFillsBetweenSameDirectionCircles",
     [](GraphicsContext& g) {
       g.TranslateCTM(20, 20);
       g.SetRGBFillColor(1, 0, 0, 1);
       g.AddArc(0, 0, 8, k2Pi, 0, true);
       g.AddArc(0, 0, 16, k2Pi, 0, true);
       // Under nonzero winding the same two circles add up, so the centre is filled as well.
       g.FillPath();
     },
     {{20, 20, 0xffff0000}, {20, 8, 0xffff0000}}},
    {"FillEmptiesThePath",
     [](GraphicsContext& g) {
       g.SetRGBFillColor(1, 0, 0, 1);
       g.AddRect(CGMakeRect(0, 0, 10, 10));
       // If the first FillPath did not empty the path, the blue fill would repaint the first
       // square, and (5,5) would read blue instead of red.
       g.FillPath();
       g.SetRGBFillColor(0, 0, 1, 1);
       g.AddRect(CGMakeRect(20, 20, 10, 10));
       g.FillPath();
     },
     {{5, 5, 0xffff0000}, {25, 25, 0xff0000ff}}},
    // y-up convention: a negative angle turns clockwise on screen, so a bar
    // pointing right ends up pointing down.
    {"NegativeRotationTurnsClockwiseOnScreen",
     [](GraphicsContext& g) {
       g.TranslateCTM(20, 20);
       g.RotateCTM(float(-M_PI / 2));
       g.SetRGBFillColor(1, 0, 0, 1);
       // (30,20), where an unrotated bar would lie, and (20,10), where a counter-clockwise turn
       // would put it, must both stay empty.
       g.AddRect(CGMakeRect(0, -2, 15, 4));
       g.FillPath();
     },
     {{20, 30, 0xffff0000}, {30, 20, 0}, {20, 10, 0}}},
    {"StateCarriesOverAFlush",
     [](GraphicsContext& g) {
       g.TranslateCTM(20, 20);
       g.SetRGBFillColor(0, 0, 1, 1);
       g.AddRect(CGMakeRect(-2, -2, 4, 4));
       // A Flush between building the path and filling it must keep the translation, the colour
       // and the path, so the square still lands around (20,20).
       g.Flush();
       g.FillPath();
     },
     {{20, 20, 0xff0000ff}, {1, 1, 0}}},
    {"NonFiniteArgumentsDrawNothing",
     [](GraphicsContext& g) {
       g.SetRGBFillColor(1, 0, 0, 1);
       // The NaN and infinite arguments must add nothing: neither the arc's centre nor a point
       // inside the rectangle's finite extent gets painted.
       g.AddArc(20, 20, 10, NAN, INFINITY, true);
       g.AddRect(CGMakeRect(0, 0, INFINITY, 10));
       g.FillPath();
     },
     {{20, 20, 0}, {5, 5, 0}}},
};

// Each instantiated test is named after its case.
INSTANTIATE_TEST_SUITE_P(Graphics, ReplayTest, ::testing::ValuesIn(kDrawCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordingContextTest, OnlyFlushPresents) {
  auto target = std::make_shared<ImageTarget>();
  {
    auto g = MakeRecordingContext(target);
    g->SetRGBFillColor(1, 0, 0, 1);
    g->AddRect(CGMakeRect(0, 0, 10, 10));
    g->FillPath();
  }
  // The context was destroyed without a Flush, so the target got no frame and its pixels were
  // never written.
  EXPECT_EQ(target->frames, 0);
  EXPECT_EQ(target->At(5, 5), 0u);
}

TEST(RecordingContextTest, OutlivesItsTarget) {
  auto target = std::make_shared<ImageTarget>();
  auto g = MakeRecordingContext(target);
  // Drops the test's only reference to the target before any drawing is done.
  target.reset();
  g->AddRect(CGMakeRect(0, 0, 10, 10));
  g->FillPath();
  g->Flush();  // nothing to present to, nothing to crash
}

// The frame a target receives is what the window compares to skip redraws:
// equal calls give equal frames, any changed argument a different one.
TEST(RecordingContextTest, FramesCompareByOperationsAndArguments) {
  // Keeps a copy of every frame it is given, so frames from separate contexts can be compared
  // afterwards.
  struct Capture : FrameTarget {
    void Present(const Frame& f) override { frames.push_back(f); }
    std::vector<Frame> frames;
  };
  auto target = std::make_shared<Capture>();
  // Each call records the same sequence of operations in a fresh context; only the red component
  // changes.
  auto draw = [&](float red) {
    auto g = MakeRecordingContext(target);
    g->SetAlpha(0.5f);
    g->SetRGBFillColor(red, 0, 0, 1);
    g->AddArc(0, 0, 8.8f, k2Pi, 0, true);
    g->FillPath();
    g->Flush();
  };
  draw(1);
  draw(1);
  draw(0.5f);
  ASSERT_EQ(target->frames.size(), 3u);
  EXPECT_EQ(target->frames[0], target->frames[1]);
  EXPECT_NE(target->frames[0], target->frames[2]);
}

}  // namespace
