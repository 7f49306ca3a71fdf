#include "platform/x11/X11Display.h"

#include <glib.h>
#include <xcb/shape.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform::x11 {

namespace {

constexpr bool kHostLsbFirst = std::endian::native == std::endian::little;

// Widens or narrows an 8-bit channel into a visual's mask.
inline uint32_t Channel(uint32_t c8, uint32_t mask) {
  if (!mask) return 0;
  int shift = std::countr_zero(mask);
  int bits = std::popcount(mask);
  uint32_t v = bits <= 8 ? c8 >> (8 - bits) : c8 << (bits - 8);
  return (v << shift) & mask;
}

// How long the pointer must rest before the root watch comes back: long
// enough to span the gaps between a moving mouse's reports.
constexpr int64_t kRestMicroseconds = 100'000;

std::vector<std::pair<Connection*, std::weak_ptr<Display>>>& Registry() {
  static std::vector<std::pair<Connection*, std::weak_ptr<Display>>> registry;
  return registry;
}

}  // namespace

// Wakes the loop when the pointer has rested. Its deadline is folded into the
// loop's poll timeout, so moving it on every report costs no system call.
struct RestSource {
  GSource source;
  Display* owner;

  static gboolean Prepare(GSource* s, gint* timeout) {
    Display* d = reinterpret_cast<RestSource*>(s)->owner;
    *timeout = -1;
    if (!d->movedSincePrepare_ && d->restDeadline_ < 0) return FALSE;
    // The loop's own clock, read once per iteration anyway.
    const int64_t now = g_source_get_time(s);
    if (d->movedSincePrepare_) {
      d->movedSincePrepare_ = false;
      d->restDeadline_ = now + kRestMicroseconds;
    }
    const int64_t left = d->restDeadline_ - now;
    if (left <= 0) return TRUE;
    // Rounded up: waking a little early would only cost another pass.
    *timeout = static_cast<gint>(std::min<int64_t>((left + 999) / 1000, G_MAXINT));
    return FALSE;
  }
  static gboolean Check(GSource* s) {
    const Display* d = reinterpret_cast<RestSource*>(s)->owner;
    return d->restDeadline_ >= 0 && !d->movedSincePrepare_ && g_source_get_time(s) >= d->restDeadline_;
  }
  static gboolean Dispatch(GSource* s, GSourceFunc, gpointer) {
    reinterpret_cast<RestSource*>(s)->owner->ResumeRootWatch();
    return G_SOURCE_CONTINUE;
  }
};

namespace {
GSourceFuncs kRestFuncs = {RestSource::Prepare, RestSource::Check, RestSource::Dispatch, nullptr, nullptr, nullptr};
}  // namespace

bool PixelFormat::Direct() const {
  return bitsPerPixel == 32 && redMask == 0xff0000 && greenMask == 0xff00 && blueMask == 0xff &&
         lsbFirst == kHostLsbFirst;
}

std::shared_ptr<Display> Display::For(const std::shared_ptr<Connection>& conn) {
  auto& reg = Registry();
  std::erase_if(reg, [](const auto& e) { return e.second.expired(); });
  for (auto& [c, weak] : reg)
    if (c == conn.get())
      if (auto d = weak.lock()) return d;
  std::shared_ptr<Display> d(new Display(conn));
  d->Init();
  reg.emplace_back(conn.get(), d);
  return d;
}

Display::Display(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}

Display::~Display() {
  if (restSource_) g_source_remove(restSource_);
  conn_->RemoveHandler(eventHandler_);
  conn_->RemoveHandler(flushHook_);
  if (argbColormap_) xcb_free_colormap(xcb(), argbColormap_);
}

void Display::Init() {
  xcb_connection_t* c = xcb();
  xcb_screen_t* scr = screen();
  // Everything goes out first and the replies are read afterwards, so start-up
  // costs two round trips, not one per question.
  xcb_prefetch_extension_data(c, &xcb_shape_id);
  xcb_prefetch_extension_data(c, &xcb_xfixes_id);
  xcb_prefetch_maximum_request_length(c);
  const std::string names[] = {"UTF8_STRING",
                               "_NET_WM_NAME",
                               "_NET_WM_WINDOW_TYPE",
                               "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                               "_NET_WM_WINDOW_TYPE_DIALOG",
                               "_NET_WM_STATE",
                               "_NET_WM_STATE_ABOVE",
                               "_COMPTON_SHADOW",
                               "_NET_WM_CM_S" + std::to_string(conn_->screenNumber()),
                               "WM_PROTOCOLS",
                               "WM_DELETE_WINDOW"};
  static_assert(std::size(names) == static_cast<size_t>(AtomId::kCount));
  std::vector<xcb_intern_atom_cookie_t> cookies;
  for (const auto& n : names) cookies.push_back(xcb_intern_atom(c, 0, static_cast<uint16_t>(n.size()), n.c_str()));

  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
  hasShape_ = shape && shape->present;
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  hasXFixes_ = xfixes && xfixes->present;
  xcb_xfixes_query_version_cookie_t xfixesVersion{};
  if (hasXFixes_) {
    xfixesFirstEvent_ = xfixes->first_event;
    xfixesVersion = xcb_xfixes_query_version(c, 5, 0);
  }

  for (size_t i = 0; i < cookies.size(); ++i) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, cookies[i], nullptr);
    atoms_.push_back(r ? r->atom : xcb_atom_t(XCB_ATOM_NONE));
    free(r);
  }
  if (hasXFixes_) free(xcb_xfixes_query_version_reply(c, xfixesVersion, nullptr));

  uint32_t maxLen = xcb_get_maximum_request_length(c);
  if (maxLen > 0) maxRequestBytes_ = std::min<uint64_t>(uint64_t(maxLen) * 4, 16u << 20);

  // Visuals and how their pixels travel.
  const xcb_setup_t* setup = xcb_get_setup(c);
  auto formatFor = [&](uint8_t depth, const xcb_visualtype_t* v) {
    PixelFormat f;
    f.depth = depth;
    f.lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
      if (it.data->depth == depth) {
        f.bitsPerPixel = it.data->bits_per_pixel;
        f.scanlinePad = it.data->scanline_pad;
      }
    if (v) {
      f.redMask = v->red_mask;
      f.greenMask = v->green_mask;
      f.blueMask = v->blue_mask;
    }
    return f;
  };
  for (auto d = xcb_screen_allowed_depths_iterator(scr); d.rem; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == scr->root_visual) defaultFormat_ = formatFor(d.data->depth, v.data);
      if (!argbVisual_ && d.data->depth == 32 && v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
          v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff) {
        argbVisual_ = v.data->visual_id;
        argbFormat_ = formatFor(32, v.data);
      }
    }
  }
  if (argbVisual_ && argbFormat_.bitsPerPixel != 32) argbVisual_ = 0;
  if (argbVisual_) {
    argbColormap_ = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, argbColormap_, scr->root, argbVisual_);
  }

  // A compositing manager owns _NET_WM_CM_S<screen> while it runs; XFixes
  // tells when the owner changes, so nothing is polled.
  xcb_atom_t cm = atom(AtomId::kCompositorSelection);
  if (hasXFixes_)
    xcb_xfixes_select_selection_input(c, scr->root, cm,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, cm), nullptr);
  compositorRunning_ = owner && owner->owner != XCB_NONE;
  free(owner);

  eventHandler_ = conn_->AddEventHandler([this](xcb_generic_event_t* ev) { OnEvent(ev); });
  flushHook_ = conn_->AddFlushHook([this] { OnFlush(); });
}

void Display::WatchRoot() {
  if (watchingRoot_) return;
  watchingRoot_ = true;
  // Each client has one event mask per window: keep whatever another backend
  // of this connection selected on the root.
  xcb_connection_t* c = xcb();
  xcb_get_window_attributes_reply_t* a =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root()), nullptr);
  rootMask_ = (a ? a->your_event_mask : 0) & ~uint32_t(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
  free(a);
  SelectRoot(true);

  GSource* source = g_source_new(&kRestFuncs, sizeof(RestSource));
  reinterpret_cast<RestSource*>(source)->owner = this;
  restSource_ = g_source_attach(source, nullptr);
  g_source_unref(source);
}

void Display::SelectRoot(bool substructure) {
  rootWatched_ = substructure;
  uint32_t mask = rootMask_ | (substructure ? uint32_t(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY) : 0u);
  xcb_change_window_attributes(xcb(), root(), XCB_CW_EVENT_MASK, &mask);
}

// Sent ahead of the move in the same flush, so the server, which takes
// requests in order, no longer reports it to us.
void Display::OwnMoveAhead() {
  if (!watchingRoot_) return;
  if (rootWatched_) SelectRoot(false);
  // The rest source restarts the clock when the loop next prepares to sleep,
  // from the time it reads anyway; the first move of a series sets a deadline
  // at once in case that source has already prepared in this iteration.
  movedSincePrepare_ = true;
  if (restDeadline_ < 0) restDeadline_ = g_get_monotonic_time() + kRestMicroseconds;
}

// While the watch was off, the moves kept the overlays on top; a window
// mapped after the last one is not seen, so restack once now.
void Display::ResumeRootWatch() {
  restDeadline_ = -1;
  movedSincePrepare_ = false;
  if (rootWatched_) return;
  SelectRoot(true);
  for (const auto& c : Clients()) c->RequestRestack();
}

void Display::Register(const std::shared_ptr<DisplayClient>& client) {
  WatchRoot();
  clients_.push_back(client);
}

void Display::Unregister(DisplayClient* client) {
  std::erase_if(clients_, [client](const std::weak_ptr<DisplayClient>& w) {
    auto c = w.lock();
    return !c || c.get() == client;
  });
}

bool Display::IsOverlay(xcb_window_t window) const { return window != XCB_NONE && ClientFor(window); }

DisplayClient* Display::ClientFor(xcb_window_t window) const {
  for (const auto& w : clients_)
    if (auto c = w.lock(); c && c->NativeId() == window) return c.get();
  return nullptr;
}

std::vector<std::shared_ptr<DisplayClient>> Display::Clients() const {
  std::vector<std::shared_ptr<DisplayClient>> out;
  for (const auto& w : clients_)
    if (auto c = w.lock()) out.push_back(std::move(c));
  return out;
}

void Display::OnEvent(xcb_generic_event_t* ev) {
  uint8_t type = ev->response_type & 0x7f;
  xcb_window_t root = this->root();
  switch (type) {
    case XCB_EXPOSE:
    case XCB_VISIBILITY_NOTIFY: {
      xcb_window_t w = type == XCB_EXPOSE ? reinterpret_cast<xcb_expose_event_t*>(ev)->window
                                          : reinterpret_cast<xcb_visibility_notify_event_t*>(ev)->window;
      for (const auto& weak : clients_)
        if (auto c = weak.lock(); c && c->NativeId() == w) {
          // Held while the sink runs: it may close and drop the window.
          c->HandleWindowEvent(ev);
          return;
        }
      return;
    }
    case XCB_CONFIGURE_NOTIFY: {
      auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
      // A sibling that now lies directly above an overlay covers it; our own
      // windows never trigger this, or two overlays would chase each other.
      if (e->event != root || IsOverlay(e->window)) return;
      if (DisplayClient* c = ClientFor(e->above_sibling)) c->RequestRestack();
      return;
    }
    case XCB_MAP_NOTIFY:
    case XCB_CIRCULATE_NOTIFY: {
      xcb_window_t event, window;
      if (type == XCB_MAP_NOTIFY) {
        auto* e = reinterpret_cast<xcb_map_notify_event_t*>(ev);
        event = e->event;
        window = e->window;
      } else {
        auto* e = reinterpret_cast<xcb_circulate_notify_event_t*>(ev);
        if (e->place != XCB_PLACE_ON_TOP) return;
        event = e->event;
        window = e->window;
      }
      if (event != root || IsOverlay(window)) return;
      for (const auto& weak : clients_)
        if (auto c = weak.lock()) c->RequestRestack();
      return;
    }
    default:
      break;
  }
  if (hasXFixes_ && type == xfixesFirstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
    auto* e = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(ev);
    if (e->selection != atom(AtomId::kCompositorSelection)) return;
    bool running = e->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && e->owner != XCB_NONE;
    if (running == compositorRunning_) return;
    compositorRunning_ = running;
    for (const auto& c : Clients()) c->CompositorChanged();
  }
}

void Display::OnFlush() {
  for (size_t i = 0; i < clients_.size(); ++i)
    if (auto c = clients_[i].lock()) c->FlushPending();
}

unsigned Display::PutImage(xcb_drawable_t drawable, xcb_gcontext_t gc, const PixelFormat& format, int w, int h,
                           const uint8_t* pixels, int stride) {
  if (w <= 0 || h <= 0) return 0;
  unsigned first = 0;
  xcb_connection_t* c = xcb();
  const uint32_t header = 24;
  if (format.Direct() && stride == w * 4) {
    uint32_t rows = std::max<uint32_t>(1, (maxRequestBytes_ - header) / uint32_t(stride));
    for (int y = 0; y < h; y += rows) {
      int n = std::min<int>(rows, h - y);
      auto cookie = xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, gc, w, n, 0, y, 0, format.depth,
                                  uint32_t(n) * stride, pixels + size_t(y) * stride);
      if (y == 0) first = cookie.sequence;
    }
    return first;
  }
  // Anything else (16 or 24 bits per pixel, other byte order) is packed here.
  int bytes = format.bitsPerPixel / 8;
  if (format.bitsPerPixel % 8 || bytes < 2 || bytes > 4) return 0;
  uint32_t pad = std::max<uint32_t>(8, format.scanlinePad) / 8;
  uint32_t rowBytes = (uint32_t(w) * bytes + pad - 1) / pad * pad;
  uint32_t rows = std::max<uint32_t>(1, (maxRequestBytes_ - header) / rowBytes);
  for (int y = 0; y < h; y += rows) {
    int n = std::min<int>(rows, h - y);
    scratch_.assign(size_t(n) * rowBytes, 0);
    for (int r = 0; r < n; ++r) {
      const auto* src = reinterpret_cast<const uint32_t*>(pixels + size_t(y + r) * stride);
      uint8_t* dst = scratch_.data() + size_t(r) * rowBytes;
      for (int x = 0; x < w; ++x, dst += bytes) {
        uint32_t p = src[x];
        uint32_t v = Channel((p >> 16) & 0xff, format.redMask) | Channel((p >> 8) & 0xff, format.greenMask) |
                     Channel(p & 0xff, format.blueMask);
        for (int b = 0; b < bytes; ++b)
          dst[b] = static_cast<uint8_t>(format.lsbFirst ? v >> (8 * b) : v >> (8 * (bytes - 1 - b)));
      }
    }
    auto cookie = xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, gc, w, n, 0, y, 0, format.depth,
                                static_cast<uint32_t>(scratch_.size()), scratch_.data());
    if (y == 0) first = cookie.sequence;
  }
  if (scratch_.capacity() > (1u << 20)) scratch_ = {};
  return first;
}

void Display::SetShape(xcb_window_t window, uint8_t kind, const std::vector<xcb_rectangle_t>& rects, bool yxBanded) {
  xcb_connection_t* c = xcb();
  uint8_t ordering = yxBanded ? XCB_CLIP_ORDERING_YX_BANDED : XCB_CLIP_ORDERING_UNSORTED;
  size_t perRequest = std::max<size_t>(1, (maxRequestBytes_ - 16) / sizeof(xcb_rectangle_t));
  size_t done = 0;
  do {
    size_t n = std::min(perRequest, rects.size() - done);
    xcb_shape_rectangles(c, done == 0 ? XCB_SHAPE_SO_SET : XCB_SHAPE_SO_UNION, kind, ordering, window, 0, 0,
                         static_cast<uint32_t>(n), rects.data() + done);
    done += n;
  } while (done < rects.size());
}

void Display::SetTitle(xcb_window_t window, const std::string& title) {
  xcb_connection_t* c = xcb();
  bool ascii = std::all_of(title.begin(), title.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
  xcb_atom_t utf8 = atom(AtomId::kUtf8String);
  auto len = static_cast<uint32_t>(title.size());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, ascii ? xcb_atom_t(XCB_ATOM_STRING) : utf8, 8, len,
                      title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(AtomId::kNetWmName), utf8, 8, len, title.data());
}

}  // namespace platform::x11
