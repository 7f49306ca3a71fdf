/*
 * Checks the drawing operations that a shown window records for one frame. A frame is a global
 * alpha, a clear of the whole window, a move of the origin to the centre and a rotation, then one
 * fill colour and its paths for each visible shape, then a final flush. Frame() empties the fake
 * window's operation list and calls UpdateDisplay directly, so what it returns is exactly one
 * frame. The tests set module globals first to choose the size, shape, colour and fade factors.
 */
#include <gtest/gtest.h>

#include "tests/unit/AgentFixture.h"

namespace agenttest {
namespace {

using fakes::DrawOp;
using namespace DisplayModule;

// A full turn in radians, rounded to float, as the arcs in a frame carry it.
constexpr float kTurn = 6.2831855f;

DrawOp Arc(float r) { return {"AddArc", {0, 0, r, kTurn, 0, 1}}; }
DrawOp Rect(double l, double t, double w, double h) {
  return {"AddRect", {float(l), float(t), float(w), float(h)}};
}
DrawOp Op(const char* name, std::vector<float> args = {}) { return {name, std::move(args)}; }

class DrawingTest : public AgentTest {
 protected:
  void SetUp() override {
    StartShownAt(300, 200);
    ASSERT_EQ(DisplayState, Shown);
  }
  // The operations of one frame drawn now.
  std::vector<DrawOp> Frame() {
    Window()->ops.clear();
    TarnelloDisplay->UpdateDisplay();
    return Window()->ops;
  }
  // Leaves only one shape visible: every cross-fade entry is zeroed, then the chosen one is set to
  // entry.
  void Only(int shape, double entry = 1.0) {
    for (double& e : *CurrentShapeOpacities) e = 0.0;
    (*CurrentShapeOpacities)[shape] = entry;
  }
};

TEST_F(DrawingTest, TheDefaultTarget) {
  // With the default size 44 the half size is 22, so the rings run from 13.2 to 17.6 and from 4.4
  // to 8.8, and the bars are 1.76 thick, which puts each bar's edge at -0.88.
  const std::vector<DrawOp> expected = {
      Op("SetAlpha", {0.5f}),
      Op("ClearRect", {0, 0, 44, 44}),
      Op("TranslateCTM", {22, 22}),
      Op("RotateCTM", {-0.0f}),
      Op("SetRGBFillColor", {1, 0, 0, 1}),
      // Outer ring between 60 % and 80 % of the half size, inner ring between
      // 20 % and 40 %, bars 4 % of the size thick.
      Arc(13.2f),
      Arc(17.6f),
      Op("EOFillPath"),
      Arc(4.4f),
      Arc(8.8f),
      Op("EOFillPath"),
      Rect(-22, -0.88, 44, 1.76),
      Rect(-0.88, -22, 1.76, 44),
      Op("FillPath"),
      Op("Flush"),
  };
  EXPECT_EQ(Frame(), expected);
}

TEST_F(DrawingTest, ShapeGeometry) {
  struct Case {
    int shape, width, height;
    std::vector<DrawOp> paths;  // between the fill colour and the flush
  };
  // Disc and Ring use half the smaller side (20 for 40x60, 22.5 for 45), and the ring's inner
  // radius is 80 % of it. The cross's bars are a tenth of the other side thick: 6 across a 60
  // height, 4 down a 40 width.
  const Case cases[] = {
      {Disc, 40, 60, {Arc(20), Op("FillPath")}},
      {Ring, 45, 45, {Arc(18), Arc(22.5), Op("EOFillPath")}},
      {Cross, 40, 60, {Rect(-20, -3, 40, 6), Rect(-2, -30, 4, 60), Op("FillPath")}},
      {Bar, 40, 60, {Rect(-2, -30, 4, 60), Op("FillPath")}},
  };
  for (const auto& c : cases) {
    Only(c.shape);
    CurrentWidth = c.width;
    CurrentHeight = c.height;
    auto ops = Frame();
    ASSERT_GE(ops.size(), 6u);
    EXPECT_EQ(ops[1], Op("ClearRect", {0, 0, float(c.width), float(c.height)}));
    EXPECT_EQ(ops[2], Op("TranslateCTM", {c.width / 2.0f, c.height / 2.0f}));
    // Drops the alpha, clear, translate, rotate and fill colour at the front and the flush at the
    // end, leaving only the path operations.
    std::vector<DrawOp> paths(ops.begin() + 5, ops.end() - 1);
    EXPECT_EQ(paths, c.paths) << "shape " << c.shape;
  }
}

TEST_F(DrawingTest, RotationTurnsTheSpaceTheOtherWay) {
  struct Case {
    int degrees;
    float angle;
  };
  // The angle is minus the degrees in radians, for example 90 gives -π/2 ≈ -1.5707964.
  for (const Case& c : {Case{0, -0.0f}, Case{90, -1.5707964f}, Case{359, -6.2657318f}}) {
    CurrentRotation = c.degrees;
    EXPECT_EQ(Frame()[3], Op("RotateCTM", {c.angle})) << c.degrees;
  }
}

TEST_F(DrawingTest, GlobalAlphaAndCrossFadeEntries) {
  CurrentOpacity = 80;
  DisplayStateOpacity = 0.5;
  PulsationOpacity = 0.25;
  CurrentColor = 0x00FF80;
  for (double& e : *CurrentShapeOpacities) e = 0.0;
  (*CurrentShapeOpacities)[Disc] = 0.5;
  (*CurrentShapeOpacities)[Ring] = 0.6;
  (*CurrentShapeOpacities)[Cross] = -0.09999999999999987;  // faded out: not painted
  (*CurrentShapeOpacities)[Bar] = 1.0999999999999999;     // passed as it is
  auto ops = Frame();
  // (80 * 0.5 / 100) * 0.25 = 0.1: the setting opacity, display fade and pulsation multiply into
  // one global alpha.
  EXPECT_EQ(ops[0], Op("SetAlpha", {float(((80 * 0.5) / 100) * 0.25)}));
  std::vector<DrawOp> fills;
  for (const auto& op : ops)
    if (op.name == "SetRGBFillColor") fills.push_back(op);
  // 0x00FF80 splits into 0, 255 and 128 out of 255. Each painted shape's own entry becomes the
  // alpha of its fill colour, so three fills appear.
  const float g = float(128 / 255.0);
  EXPECT_EQ(fills, (std::vector<DrawOp>{Op("SetRGBFillColor", {0, 1, g, 0.5f}), Op("SetRGBFillColor", {0, 1, g, 0.6f}),
                                        Op("SetRGBFillColor", {0, 1, g, 1.1f})}));
}

TEST_F(DrawingTest, InvisibleFramesAreStillClearedAndFlushed) {
  CurrentOpacity = 0;
  EXPECT_EQ(Frame().size(), 15u);  // painted, invisibly
  for (double& e : *CurrentShapeOpacities) e = 0.0;
  // With every entry at zero, only the setup operations and the flush remain.
  EXPECT_EQ(Frame(), (std::vector<DrawOp>{Op("SetAlpha", {0}), Op("ClearRect", {0, 0, 44, 44}),
                                          Op("TranslateCTM", {22, 22}), Op("RotateCTM", {-0.0f}), Op("Flush")}));
}

TEST_F(DrawingTest, NoContextDrawsNothing) {
  Window()->hasContext = false;
  EXPECT_TRUE(Frame().empty());
}

TEST_F(DrawingTest, PaintEventRedrawsWithoutAdvancingAnything) {
  double fade = DisplayStateOpacity;
  int rotation = CurrentRotation;
  Window()->ops.clear();
  Window()->Expose();
  EXPECT_EQ(Window()->ops.size(), 15u);
  EXPECT_EQ(DisplayStateOpacity, fade);
  EXPECT_EQ(CurrentRotation, rotation);
}

}  // namespace
}  // namespace agenttest
