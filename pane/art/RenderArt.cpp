// Draws the pane's pictures at build time: the five shape icons of the shape
// cells and the logo. The shapes go through the highlight's own drawing code
// and the cairo replay the overlay uses, so a cell shows its shape exactly as
// the highlight draws it.
//
//   RenderArt OUTDIR   writes Shape0.png .. Shape4.png and IconLogo.png
#include <cairo.h>

#include <cstdio>
#include <memory>
#include <string>

#include "agent/display/DisplayModule.h"
#include "agent/display/TarnelloDisplayWindow.h"
#include "platform/core/Service.h"
#include "platform/x11/X11Graphics.h"
#include "shared/Identifiers.h"

namespace {

constexpr double kTurn = 6.283185307179586;

// Where the highlight's frames land: the cairo context of the picture being drawn.
class SurfaceTarget final : public platform::x11::FrameTarget {
 public:
  cairo_t* cr = nullptr;
  void Present(const platform::x11::Frame& frame) override {
    if (!cr) return;
    platform::x11::FillState state;
    cairo_save(cr);
    platform::x11::ReplayFrame(cr, frame, true, &state);
    cairo_restore(cr);
  }
};

class SurfaceWindow final : public platform::WindowBackend {
 public:
  explicit SurfaceWindow(std::weak_ptr<SurfaceTarget> target) : target_(std::move(target)) {}
  void SetBounds(int, int, int, int) override {}
  void Show() override {}
  void Close() override {}
  bool MakeTransparent() override { return true; }
  void SetIgnoreClicks(bool) override {}
  void SetHasNoShadow(bool) override {}
  std::unique_ptr<platform::GraphicsContext> CreateContext() override {
    return platform::x11::MakeRecordingContext(target_);
  }

 private:
  std::weak_ptr<SurfaceTarget> target_;
};

class SurfaceWindows final : public platform::WindowService {
 public:
  explicit SurfaceWindows(std::shared_ptr<SurfaceTarget> target) : target_(std::move(target)) {}
  std::unique_ptr<platform::WindowBackend> CreateWindow(const platform::WindowLayout&,
                                                        platform::WindowEventSink*) override {
    return std::make_unique<SurfaceWindow>(target_);
  }

 private:
  std::shared_ptr<SurfaceTarget> target_;
};

int32_t DefaultOf(std::string_view key) {
  for (const auto& d : tarnello::kSettingsRecord)
    if (d.key == key) return d.defaultInt;
  return 0;
}

struct Highlight {
  int32_t shape;
  int32_t color;    // 0xRRGGBB
  double opacity;   // percent
  int32_t size;     // W = H
};

class Painter {
 public:
  Painter() : target_(std::make_shared<SurfaceTarget>()) {
    platform::Service<platform::WindowService>::Install(std::make_shared<SurfaceWindows>(target_));
    window_ = std::make_unique<TarnelloDisplayWindow>();
  }

  // Paints one steady, unrotated frame of the highlight with its W × H area
  // centred on (cx, cy) of cr.
  void Paint(cairo_t* cr, const Highlight& h, double cx, double cy) {
    using namespace DisplayModule;
    CurrentWidth = CurrentHeight = h.size;
    CurrentRotation = 0;
    CurrentColor = h.color;
    CurrentOpacity = h.opacity;
    DisplayStateOpacity = 1.0;
    PulsationOpacity = 1.0;
    CurrentShapeOpacities = std::make_shared<ShapeOpacities>();
    (*CurrentShapeOpacities)[h.shape] = 1.0;
    cairo_save(cr);
    cairo_translate(cr, cx - h.size / 2.0, cy - h.size / 2.0);
    target_->cr = cr;
    window_->UpdateDisplay();
    target_->cr = nullptr;
    cairo_restore(cr);
  }

 private:
  std::shared_ptr<SurfaceTarget> target_;
  std::unique_ptr<TarnelloDisplayWindow> window_;
};

bool Write(cairo_surface_t* surface, const std::string& path) {
  cairo_surface_flush(surface);
  if (cairo_surface_write_to_png(surface, path.c_str()) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "RenderArt: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

bool RenderShapes(Painter& painter, const std::string& dir) {
  constexpr int kIcon = 24;
  constexpr int32_t kGrey = 0x404040;  // reads on the light and the mid-grey themes alike
  for (int32_t shape = DisplayModule::Disc; shape <= DisplayModule::Bar; ++shape) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIcon, kIcon);
    cairo_t* cr = cairo_create(s);
    painter.Paint(cr, {shape, kGrey, 100.0, 22}, kIcon / 2.0, kIcon / 2.0);
    cairo_destroy(cr);
    const bool ok = Write(s, dir + "/Shape" + std::to_string(shape) + ".png");
    cairo_surface_destroy(s);
    if (!ok) return false;
  }
  return true;
}

// The default highlight over a pale disc, so it stands out on dark and light
// backgrounds alike.
bool RenderLogo(Painter& painter, const std::string& dir) {
  constexpr int kLogo = 64;
  constexpr double c = kLogo / 2.0;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kLogo, kLogo);
  cairo_t* cr = cairo_create(s);

  // A soft shadow, then the disc lit from the top left.
  cairo_pattern_t* shadow = cairo_pattern_create_radial(c, c + 1.5, 26.0, c, c + 1.5, 32.0);
  cairo_pattern_add_color_stop_rgba(shadow, 0.0, 0, 0, 0, 0.30);
  cairo_pattern_add_color_stop_rgba(shadow, 1.0, 0, 0, 0, 0.0);
  cairo_set_source(cr, shadow);
  cairo_arc(cr, c, c + 1.5, 32.0, 0, kTurn);
  cairo_fill(cr);
  cairo_pattern_destroy(shadow);

  cairo_pattern_t* disc = cairo_pattern_create_radial(c - 8, c - 10, 2.0, c, c, 28.0);
  cairo_pattern_add_color_stop_rgb(disc, 0.0, 1.0, 1.0, 1.0);
  cairo_pattern_add_color_stop_rgb(disc, 1.0, 0.86, 0.87, 0.89);
  cairo_set_source(cr, disc);
  cairo_arc(cr, c, c, 28.0, 0, kTurn);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(disc);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.18);
  cairo_set_line_width(cr, 1.0);
  cairo_stroke(cr);

  // The highlight clears its own area before it paints, so it is drawn apart
  // and laid over the disc.
  const int32_t red = DefaultOf(tarnello::key::kColorRed), green = DefaultOf(tarnello::key::kColorGreen),
                blue = DefaultOf(tarnello::key::kColorBlue);
  cairo_surface_t* mark = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kLogo, kLogo);
  cairo_t* mcr = cairo_create(mark);
  painter.Paint(mcr, {DefaultOf(tarnello::key::kShape), (red << 16) | (green << 8) | blue, 85.0, 50}, c, c);
  cairo_destroy(mcr);
  cairo_set_source_surface(cr, mark, 0, 0);
  cairo_paint(cr);
  cairo_surface_destroy(mark);

  cairo_destroy(cr);
  const bool ok = Write(s, dir + "/IconLogo.png");
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: RenderArt OUTDIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  Painter painter;
  return RenderShapes(painter, dir) && RenderLogo(painter, dir) ? 0 : 1;
}
