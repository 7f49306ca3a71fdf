// A Quartz-like 2D context for drawing into a window: every argument is single
// precision, angles are in radians.
#pragma once

namespace platform {

struct CGRect {
  float left = 0, top = 0, width = 0, height = 0;
};

inline CGRect CGMakeRect(float left, float top, float width, float height) { return {left, top, width, height}; }

class GraphicsContext {
 public:
  virtual ~GraphicsContext() = default;
  // Global alpha by which every later paint is multiplied.
  virtual void SetAlpha(float alpha) = 0;
  // The rectangle becomes fully transparent, whatever the global alpha.
  virtual void ClearRect(const CGRect& r) = 0;
  virtual void TranslateCTM(float tx, float ty) = 0;
  // A positive angle turns counter-clockwise in a y-up space.
  virtual void RotateCTM(float angle) = 0;
  // Components 0..1; an alpha above 1 paints as 1.
  virtual void SetRGBFillColor(float red, float green, float blue, float alpha) = 0;
  // A straight line joins the current point, if any, to the arc's start.
  virtual void AddArc(float x, float y, float radius, float startAngle, float endAngle, bool clockwise) = 0;
  virtual void AddRect(const CGRect& r) = 0;
  // Non-zero winding fill under the global alpha, then the path is empty.
  virtual void FillPath() = 0;
  // Even-odd fill, then the path is empty.
  virtual void EOFillPath() = 0;
  // Sends what was drawn to the window now.
  virtual void Flush() = 0;
};

}  // namespace platform
