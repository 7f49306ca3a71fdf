// The agent's highlight frame, drawn the way the agent draws it: the tests and
// the benchmark feed the real GraphicsContext with it.
#pragma once

#include <cmath>

#include "platform/display/Graphics.h"

namespace x11display {

enum class Shape { kDisc, kRing, kCross, kTarget, kBar };

// Names a shape; any value outside the five enumerators falls through the switch to "?".
inline const char* ShapeName(Shape s) {
  switch (s) {
    case Shape::kDisc: return "Disc";
    case Shape::kRing: return "Ring";
    case Shape::kCross: return "Cross";
    case Shape::kTarget: return "Target";
    case Shape::kBar: return "Bar";
  }
  return "?";
}

// Defaults: a 44 x 44 red target at half global alpha. fill is the fill colour's own alpha; alpha
// is the frame-wide value given to SetAlpha.
struct FrameParams {
  int width = 44, height = 44;
  Shape shape = Shape::kTarget;
  double alpha = 0.5;     // global
  double rotation = 0;    // radians, clockwise on screen as it grows
  double red = 1, green = 0, blue = 0, fill = 1;
};

// Draws a full circle of radius r around the origin, swept from a full turn down to zero. Callers
// translate to the frame's centre first.
inline void Circle(platform::GraphicsContext& g, double r) { g.AddArc(0, 0, float(r), 6.2831855f, 0, true); }

inline void Rect(platform::GraphicsContext& g, double l, double t, double w, double h) {
  g.AddRect(platform::CGMakeRect(float(l), float(t), float(w), float(h)));
}

// Sizes are fractions of W and H, measured around the origin. Each even-odd pair of circles leaves
// only the band between them: at W = 44 the ring's radii are 17.6 and 22.
inline void DrawShape(platform::GraphicsContext& g, Shape s, double W, double H) {
  switch (s) {
    case Shape::kDisc:
      Circle(g, W / 2);
      g.FillPath();
      break;
    case Shape::kRing:
      Circle(g, W / 2 - W * 0.1);
      Circle(g, W / 2);
      g.EOFillPath();
      break;
    case Shape::kCross:
      Rect(g, -W / 2, -(H * 0.1) / 2, W, H * 0.1);
      Rect(g, -(W * 0.1) / 2, -H / 2, W * 0.1, H);
      g.FillPath();
      break;
    case Shape::kTarget:
      Circle(g, W / 2 - W * 0.2);
      Circle(g, W / 2 - W * 0.1);
      g.EOFillPath();
      Circle(g, W / 2 - W * 0.4);
      Circle(g, W / 2 - W * 0.3);
      g.EOFillPath();
      Rect(g, -W / 2, -(H * 0.04) / 2, W, H * 0.04);
      Rect(g, -(W * 0.04) / 2, -H / 2, W * 0.04, H);
      g.FillPath();
      break;
    case Shape::kBar:
      Rect(g, -(W * 0.1) / 2, -H / 2, W * 0.1, H);
      g.FillPath();
      break;
  }
}

// One whole frame, Flush included.
inline void DrawFrame(platform::GraphicsContext& g, const FrameParams& p) {
  double W = p.width, H = p.height;
  g.SetAlpha(float(p.alpha));
  g.ClearRect(platform::CGMakeRect(0, 0, float(W), float(H)));
  // Clearing comes before the translation, so it covers the whole window. Rotating after
  // translating turns the shape about the centre, and the negated angle makes a growing setting
  // turn clockwise on screen.
  g.TranslateCTM(float(W / 2), float(H / 2));
  g.RotateCTM(float(-p.rotation));
  g.SetRGBFillColor(float(p.red), float(p.green), float(p.blue), float(p.fill));
  DrawShape(g, p.shape, W, H);
  g.Flush();
}

}  // namespace x11display
