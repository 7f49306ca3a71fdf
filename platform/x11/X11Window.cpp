#include "platform/x11/X11Window.h"

#include <cairo.h>
#include <xcb/shape.h>

#include <algorithm>
#include <cstring>

#include "platform/x11/X11Display.h"
#include "platform/x11/X11Graphics.h"
#include "platform/x11/X11ShapeMask.h"

namespace platform::x11 {

namespace {

// The frame buffer stops here: a 32000-pixel window would need 4 GB.
constexpr int kMaxFrame = 4096;

int ClampSize(int v) { return std::clamp(v, 1, 32000); }
// Centred on a pointer that is on the screen, a window twice the screen's size
// already covers all of it: anything more only costs memory, here and in the
// server and the compositor.
int VisibleExtent(int size, int screenSize) { return std::min({ClampSize(size), kMaxFrame, 2 * screenSize}); }
// X coordinates are 16-bit, and so is the far edge of the window.
int ClampPos(int v, int size) { return std::clamp(v, -32768, 32767 - size); }

enum class Mode { kOpaque, kAlpha, kShaped };

class OverlayWindow final : public DisplayClient, public FrameTarget {
 public:
  OverlayWindow(std::shared_ptr<Display> display, const WindowLayout& layout, WindowEventSink* sink)
      : d_(std::move(display)), sink_(sink), title_(layout.title) {
    w_ = ClampSize(layout.width);
    h_ = ClampSize(layout.height);
    if (layout.hasBackColor) {
      const PixelFormat& f = d_->defaultFormat();
      uint32_t rgb = static_cast<uint32_t>(layout.backColor);
      backPixel_ = (f.redMask == 0xff0000 && f.greenMask == 0xff00 && f.blueMask == 0xff) ? (rgb & 0xffffff)
                                                                                         : d_->screen()->white_pixel;
    } else {
      backPixel_ = d_->screen()->black_pixel;
    }
  }
  ~OverlayWindow() override { Close(); }

  bool closed() const { return closed_; }
  bool usesAlpha() const { return mode_ == Mode::kAlpha; }
  X11WindowBackend::Stats stats;

  void SetBounds(int left, int top, int width, int height) {
    if (closed_) return;
    // Only noted here: the flush hook sends one ConfigureWindow for the whole
    // callback (the agent sets Left, Top, Width and Height one by one).
    w_ = VisibleExtent(width, d_->screen()->width_in_pixels);
    h_ = VisibleExtent(height, d_->screen()->height_in_pixels);
    // A cut-down window keeps the middle of the one asked for; the drawing
    // moves by as much, so the highlight stays centred on the pointer.
    ox_ = width > w_ ? static_cast<int>((int64_t(width) - w_) / 2) : 0;
    oy_ = height > h_ ? static_cast<int>((int64_t(height) - h_) / 2) : 0;
    x_ = ClampPos(static_cast<int>(std::clamp<int64_t>(int64_t(left) + ox_, INT32_MIN, INT32_MAX)), w_);
    y_ = ClampPos(static_cast<int>(std::clamp<int64_t>(int64_t(top) + oy_, INT32_MIN, INT32_MAX)), h_);
  }

  void Show() {
    if (closed_ || shown_) return;
    shown_ = true;
    restack_ = true;
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    sink_ = nullptr;
    DestroyNative();  // DestroyWindow unmaps first
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = nullptr;
    haveFrame_ = false;
    last_.clear();
    shaped_ = {};
    d_->Unregister(this);
  }

  bool MakeTransparent() {
    if (closed_) return false;
    if (!d_->argbVisual() && !d_->hasShape()) return false;
    transparent_ = true;
    ApplyMode(false);
    return true;
  }

  void SetIgnoreClicks(bool ignore) {
    if (closed_) return;
    ignoreClicks_ = ignore;
    if (win_) ApplyInputShape();
  }

  void SetHasNoShadow(bool noShadow) {
    if (closed_) return;
    noShadow_ = noShadow;
    if (win_) ApplyShadow();
  }

  // DisplayClient
  xcb_window_t NativeId() const override { return win_; }

  void HandleWindowEvent(xcb_generic_event_t* ev) override {
    if (closed_) return;
    uint8_t type = ev->response_type & 0x7f;
    if (type == XCB_EXPOSE) {
      auto* e = reinterpret_cast<xcb_expose_event_t*>(ev);
      // Areas exposed before the server took our last upload (by our own
      // shape or size change, mostly) already got that frame: repainting
      // them would send every changing frame twice.
      bool stale = uploaded_ && !awaitingExpose_ && static_cast<int32_t>(ev->full_sequence - uploadSeq_) < 0;
      exposeNeeded_ = exposeNeeded_ || !stale;
      if (e->count != 0) return;  // once per burst
      if (!exposeNeeded_) return;
      exposeNeeded_ = false;
      awaitingExpose_ = false;
      if (haveFrame_) sendPending_ = true;
      RaisePaint();
    } else if (type == XCB_VISIBILITY_NOTIFY) {
      auto* e = reinterpret_cast<xcb_visibility_notify_event_t*>(ev);
      if (e->state != XCB_VISIBILITY_UNOBSCURED) RequestRestack();
    }
  }

  void RequestRestack() override {
    if (!closed_ && shown_) restack_ = true;
  }

  void CompositorChanged() override {
    if (!closed_ && transparent_) ApplyMode(true);
  }

  void FlushPending() override {
    if (closed_) return;
    xcb_connection_t* c = d_->xcb();
    if (!win_) CreateNative();
    // Values go in the order of their mask bits: x, y, width, height, stack mode.
    uint32_t v[5];
    int n = 0;
    uint16_t mask = 0;
    if (x_ != sx_ || y_ != sy_) {
      d_->OwnMoveAhead();
      mask |= XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
      v[n++] = static_cast<uint32_t>(sx_ = x_);
      v[n++] = static_cast<uint32_t>(sy_ = y_);
      RequestRestack();
    }
    if (w_ != sw_ || h_ != sh_) {
      mask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
      v[n++] = static_cast<uint32_t>(sw_ = w_);
      v[n++] = static_cast<uint32_t>(sh_ = h_);
    }
    if (restack_ && shown_) {
      mask |= XCB_CONFIG_WINDOW_STACK_MODE;
      v[n++] = XCB_STACK_MODE_ABOVE;
      restack_ = false;
    }
    if (mask) xcb_configure_window(c, win_, mask, v);
    if (shown_ && !mapped_) {
      xcb_map_window(c, win_);
      mapped_ = true;
      // Content sent before the first Expose would be lost.
      awaitingExpose_ = true;
    }
    SendFrame();
  }

  // FrameTarget
  void Present(const Frame& frame) override {
    if (closed_) return;
    int fw = std::min(w_, kMaxFrame), fh = std::min(h_, kMaxFrame);
    if (haveFrame_ && fw == fw_ && fh == fh_ && ox_ == drawnOx_ && oy_ == drawnOy_ && SameFrame(frame, last_)) {
      ++stats.skipped;
      return;
    }
    if (!surface_ || fw != fw_ || fh != fh_) {
      if (surface_) cairo_surface_destroy(surface_);
      surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, fw, fh);
      fw_ = fw;
      fh_ = fh;
      haveFrame_ = false;
    }
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) return;
    // Below the frame's own matrices, which may be absolute.
    cairo_surface_set_device_offset(surface_, -ox_, -oy_);
    drawnOx_ = ox_;
    drawnOy_ = oy_;
    cairo_t* cr = cairo_create(surface_);
    FillState st;
    ReplayFrame(cr, frame, true, &st);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
    last_ = frame;
    haveFrame_ = true;
    ++stats.rasterised;
    Convert();
    sendPending_ = true;
  }

 private:
  Mode WantedMode() const {
    if (!transparent_) return Mode::kOpaque;
    bool alpha = d_->argbVisual() && (d_->compositorRunning() || !d_->hasShape());
    return alpha ? Mode::kAlpha : Mode::kShaped;
  }

  void ApplyMode(bool repaint) {
    Mode m = WantedMode();
    if (m == mode_) return;
    bool newVisual = (m == Mode::kAlpha) != (mode_ == Mode::kAlpha);
    mode_ = m;
    // The last frame is still in the buffer: show it the new way right away.
    if (haveFrame_) {
      Convert();
      sendPending_ = true;
    }
    if (!win_) return;  // created with the right visual at the next flush
    if (newVisual) {
      DestroyNative();
      CreateNative();
    } else if (mode_ == Mode::kShaped) {
      uint32_t none = XCB_BACK_PIXMAP_NONE;
      xcb_change_window_attributes(d_->xcb(), win_, XCB_CW_BACK_PIXMAP, &none);
      d_->SetShape(win_, XCB_SHAPE_SK_BOUNDING, haveFrame_ ? mask_ : std::vector<xcb_rectangle_t>{}, true);
      maskDirty_ = false;
    }
    if (repaint && shown_) RaisePaint();
  }

  void RaisePaint() {
    ++stats.paints;
    if (sink_) sink_->OnPaint();
  }

  void CreateNative() {
    xcb_connection_t* c = d_->xcb();
    xcb_screen_t* scr = d_->screen();
    bool alpha = mode_ == Mode::kAlpha;
    win_ = xcb_generate_id(c);
    uint32_t mask = XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP;
    xcb_create_window_value_list_t v{};
    if (mode_ == Mode::kShaped) {
      // No background: the server paints nothing before the frame arrives.
      mask |= XCB_CW_BACK_PIXMAP;
      v.background_pixmap = XCB_BACK_PIXMAP_NONE;
    } else {
      mask |= XCB_CW_BACK_PIXEL;
      v.background_pixel = alpha ? 0 : backPixel_;
    }
    v.border_pixel = 0;
    v.override_redirect = 1;
    v.event_mask = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    v.colormap = alpha ? d_->argbColormap() : scr->default_colormap;
    xcb_create_window_aux(c, alpha ? 32 : scr->root_depth, win_, scr->root, x_, y_, w_, h_, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, alpha ? d_->argbVisual() : scr->root_visual, mask, &v);
    sx_ = x_;
    sy_ = y_;
    sw_ = w_;
    sh_ = h_;
    mapped_ = false;
    awaitingExpose_ = false;
    uploaded_ = false;
    exposeNeeded_ = false;
    restack_ = shown_;

    gc_ = xcb_generate_id(c);
    xcb_create_gc_value_list_t gv{};
    gv.graphics_exposures = 0;
    xcb_create_gc_aux(c, gc_, win_, XCB_GC_GRAPHICS_EXPOSURES, &gv);

    d_->SetTitle(win_, title_);
    xcb_atom_t type = d_->atom(AtomId::kNetWmWindowTypeNotification);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win_, d_->atom(AtomId::kNetWmWindowType), XCB_ATOM_ATOM, 32, 1,
                        &type);
    // WM_HINTS: InputHint set, input False.
    uint32_t hints[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win_, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    ApplyShadow();
    ApplyInputShape();
    if (mode_ == Mode::kShaped) {
      d_->SetShape(win_, XCB_SHAPE_SK_BOUNDING, haveFrame_ ? mask_ : std::vector<xcb_rectangle_t>{}, true);
      maskDirty_ = false;
    }
    if (haveFrame_) sendPending_ = true;
  }

  void DestroyNative() {
    if (!win_) return;
    xcb_free_gc(d_->xcb(), gc_);
    xcb_destroy_window(d_->xcb(), win_);
    win_ = 0;
    gc_ = 0;
    mapped_ = false;
    awaitingExpose_ = false;
  }

  void ApplyInputShape() {
    if (!d_->hasShape()) return;
    if (ignoreClicks_)
      d_->SetShape(win_, XCB_SHAPE_SK_INPUT, {}, true);
    else
      xcb_shape_mask(d_->xcb(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, win_, 0, 0, XCB_NONE);
  }

  void ApplyShadow() {
    // picom (and compton before it) draws no shadow for a window that says so.
    xcb_atom_t prop = d_->atom(AtomId::kComptonShadow);
    if (noShadow_) {
      uint32_t zero = 0;
      xcb_change_property(d_->xcb(), XCB_PROP_MODE_REPLACE, win_, prop, XCB_ATOM_CARDINAL, 32, 1, &zero);
    } else {
      xcb_delete_property(d_->xcb(), win_, prop);
    }
  }

  // Makes the bytes to upload from the frame buffer. With a shape, the mask
  // comes from the very alpha that was painted, and the colours are shown at
  // full strength since the pixels they cover are opaque.
  void Convert() {
    if (mode_ != Mode::kShaped) {
      shaped_ = {};
      return;
    }
    const auto* src = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface_));
    int stride = cairo_image_surface_get_stride(surface_) / 4;
    size_t pixels = size_t(fw_) * fh_;
    // A frame once drawn large must not pin its buffer for the rest of the run.
    if (shaped_.capacity() > 2 * pixels) shaped_ = {};
    shaped_.resize(pixels);
    CutShapeMask(src, stride, fw_, fh_, shaped_.data(), &rects_, &scratch_);
    bool changed = rects_.size() != mask_.size() ||
                   !std::equal(rects_.begin(), rects_.end(), mask_.begin(), [](const auto& p, const auto& q) {
                     return p.x == q.x && p.y == q.y && p.width == q.width && p.height == q.height;
                   });
    if (changed) {
      mask_.swap(rects_);
      maskDirty_ = true;
    }
  }

  void SendFrame() {
    if (!haveFrame_) return;
    // The shape goes at once, mapped or not: an empty shape gets no Expose.
    if (mode_ == Mode::kShaped && maskDirty_) {
      d_->SetShape(win_, XCB_SHAPE_SK_BOUNDING, mask_, true);
      maskDirty_ = false;
    }
    if (!sendPending_ || !mapped_ || awaitingExpose_) return;
    const uint8_t* pixels = mode_ == Mode::kShaped ? reinterpret_cast<const uint8_t*>(shaped_.data())
                                                   : cairo_image_surface_get_data(surface_);
    int stride = mode_ == Mode::kShaped ? fw_ * 4 : cairo_image_surface_get_stride(surface_);
    uploadSeq_ =
        d_->PutImage(win_, gc_, mode_ == Mode::kAlpha ? d_->argbFormat() : d_->defaultFormat(), fw_, fh_, pixels, stride);
    uploaded_ = true;
    sendPending_ = false;
    ++stats.sent;
  }

  std::shared_ptr<Display> d_;
  WindowEventSink* sink_;
  std::string title_;
  uint32_t backPixel_ = 0;

  // What the agent asked for.
  int x_ = 0, y_ = 0, w_ = 1, h_ = 1;
  int ox_ = 0, oy_ = 0;  // where the window starts within the one asked for
  int drawnOx_ = 0, drawnOy_ = 0;
  bool shown_ = false, closed_ = false, transparent_ = false, ignoreClicks_ = false, noShadow_ = false;
  Mode mode_ = Mode::kOpaque;

  // What the server has.
  xcb_window_t win_ = 0;
  xcb_gcontext_t gc_ = 0;
  int sx_ = 0, sy_ = 0, sw_ = 0, sh_ = 0;
  bool mapped_ = false, awaitingExpose_ = false, restack_ = false;
  bool uploaded_ = false, exposeNeeded_ = false;
  uint32_t uploadSeq_ = 0;  // of the last upload's first request

  // The last frame.
  cairo_surface_t* surface_ = nullptr;
  int fw_ = 0, fh_ = 0;
  Frame last_;
  bool haveFrame_ = false, sendPending_ = false, maskDirty_ = false;
  std::vector<uint32_t> shaped_;
  std::vector<xcb_rectangle_t> mask_, rects_;
  ShapeMaskScratch scratch_;
};

class Backend final : public X11WindowBackend {
 public:
  explicit Backend(std::shared_ptr<OverlayWindow> w) : w_(std::move(w)) {}
  ~Backend() override { w_->Close(); }

  void SetBounds(int left, int top, int width, int height) override { w_->SetBounds(left, top, width, height); }
  void Show() override { w_->Show(); }
  void Close() override { w_->Close(); }
  bool MakeTransparent() override { return w_->MakeTransparent(); }
  void SetIgnoreClicks(bool ignore) override { w_->SetIgnoreClicks(ignore); }
  void SetHasNoShadow(bool noShadow) override { w_->SetHasNoShadow(noShadow); }
  std::unique_ptr<GraphicsContext> CreateContext() override {
    if (w_->closed()) return nullptr;
    return MakeRecordingContext(std::static_pointer_cast<FrameTarget>(w_));
  }

  xcb_window_t NativeWindow() const override { return w_->NativeId(); }
  Stats stats() const override { return w_->stats; }
  bool UsesAlpha() const override { return w_->usesAlpha(); }

 private:
  std::shared_ptr<OverlayWindow> w_;
};

class X11WindowService final : public WindowService {
 public:
  explicit X11WindowService(std::shared_ptr<Display> d) : d_(std::move(d)) {}
  std::unique_ptr<WindowBackend> CreateWindow(const WindowLayout& layout, WindowEventSink* sink) override {
    auto w = std::make_shared<OverlayWindow>(d_, layout, sink);
    d_->Register(w);
    return std::make_unique<Backend>(std::move(w));
  }

 private:
  std::shared_ptr<Display> d_;
};

}  // namespace

std::shared_ptr<WindowService> MakeX11WindowService(std::shared_ptr<Connection> conn) {
  return std::make_shared<X11WindowService>(Display::For(conn));
}

}  // namespace platform::x11
