#include "platform/x11/X11MessageBox.h"

#include <cairo.h>
#include <glib.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cmath>

#include "platform/x11/X11Display.h"

namespace platform::x11 {

namespace {

constexpr const char* kFont = "sans-serif";
constexpr double kMaxTextWidth = 420;
constexpr int kMargin = 20;
constexpr int kMinWidth = 260;
constexpr size_t kMaxTextBytes = 8000;
constexpr size_t kMaxLines = 40;

constexpr uint32_t kKeyReturn = 0xff0d, kKeyKpEnter = 0xff8d, kKeyEscape = 0xff1b;

// Valid UTF-8 with line breaks as '\n' and no other control characters: the
// text is shown as it is, and cairo stops drawing at the first invalid byte.
std::string Sanitize(const std::string& text) {
  std::string raw = text.substr(0, kMaxTextBytes);
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(raw[i]);
    if (ch == '\r') {
      out.push_back('\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else if (ch == '\n') {
      out.push_back('\n');
    } else if (ch < 0x20 || ch == 0x7f) {
      out.push_back(' ');
    } else {
      out.push_back(static_cast<char>(ch));
    }
  }
  gchar* valid = g_utf8_make_valid(out.data(), static_cast<gssize>(out.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

struct Glyph {
  size_t start, length;
  double advance;
  bool space;
};

// Greedy wrapping at spaces; a word wider than a line is cut between characters.
void WrapParagraph(cairo_t* cr, const std::string& para, std::vector<std::string>* lines) {
  std::vector<Glyph> glyphs;
  for (const char* p = para.c_str(); *p;) {
    const char* next = g_utf8_next_char(p);
    std::string one(p, next);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, one.c_str(), &ext);
    glyphs.push_back({size_t(p - para.c_str()), size_t(next - p), ext.x_advance, *p == ' '});
    p = next;
  }
  if (glyphs.empty()) {
    lines->push_back("");
    return;
  }
  size_t n = glyphs.size(), i = 0;
  while (i < n) {
    size_t start = i, j = i, lastSpace = n;
    double width = 0;
    while (j < n && (j == start || width + glyphs[j].advance <= kMaxTextWidth)) {
      if (glyphs[j].space) lastSpace = j;
      width += glyphs[j].advance;
      ++j;
    }
    size_t end = j;
    if (j < n && lastSpace != n && lastSpace > start) {
      end = lastSpace;
      j = lastSpace + 1;
    }
    size_t from = glyphs[start].start;
    size_t to = end < n ? glyphs[end].start : para.size();
    lines->push_back(para.substr(from, to - from));
    i = j;
    while (i < n && glyphs[i].space) ++i;
  }
}

class Box {
 public:
  Box(Display& d, MessageBoxLayout layout, const std::string& title) : d_(d), layout_(std::move(layout)) {
    xcb_connection_t* c = d_.xcb();
    xcb_screen_t* scr = d_.screen();
    win_ = xcb_generate_id(c);
    int x = std::max(0, (scr->width_in_pixels - layout_.width) / 2);
    int y = std::max(0, (scr->height_in_pixels - layout_.height) / 2);
    xcb_create_window_value_list_t v{};
    v.background_pixel = scr->white_pixel;
    v.event_mask = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS |
                   XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window_aux(c, XCB_COPY_FROM_PARENT, win_, scr->root, x, y, layout_.width, layout_.height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, scr->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, &v);
    gc_ = xcb_generate_id(c);
    xcb_create_gc(c, gc_, win_, 0, nullptr);

    d_.SetTitle(win_, title);
    // WM_CLASS: the instance (the name in lower case) and the class, each ended by a NUL.
    std::string instance = title;
    std::transform(instance.begin(), instance.end(), instance.begin(),
                   [](unsigned char ch) { return static_cast<char>(g_ascii_tolower(ch)); });
    const std::string wmClass = instance + '\0' + title + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(wmClass.size()), wmClass.data());
    xcb_atom_t type = d_.atom(AtomId::kNetWmWindowTypeDialog);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win_, d_.atom(AtomId::kNetWmWindowType), XCB_ATOM_ATOM, 32, 1,
                        &type);
    xcb_atom_t above = d_.atom(AtomId::kNetWmStateAbove);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win_, d_.atom(AtomId::kNetWmState), XCB_ATOM_ATOM, 32, 1, &above);
    xcb_atom_t del = d_.atom(AtomId::kWmDeleteWindow);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win_, d_.atom(AtomId::kWmProtocols), XCB_ATOM_ATOM, 32, 1, &del);
    // WM_HINTS: InputHint, input True.
    uint32_t hints[9] = {1, 1, 0, 0, 0, 0, 0, 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win_, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    // WM_NORMAL_HINTS: placed by us, fixed size.
    uint32_t size[18] = {1 | 2 | 4 | 8 | 16 | 32,
                         uint32_t(x),
                         uint32_t(y),
                         uint32_t(layout_.width),
                         uint32_t(layout_.height),
                         uint32_t(layout_.width),
                         uint32_t(layout_.height),
                         uint32_t(layout_.width),
                         uint32_t(layout_.height)};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        size);

    keySymbols_ = xcb_key_symbols_alloc(c);
    handler_ = d_.connection().AddEventHandler([this](xcb_generic_event_t* ev) { OnEvent(ev); });
    xcb_map_window(c, win_);
    xcb_flush(c);
  }

  ~Box() {
    d_.connection().RemoveHandler(handler_);
    xcb_key_symbols_free(keySymbols_);
    xcb_free_gc(d_.xcb(), gc_);
    xcb_destroy_window(d_.xcb(), win_);
    xcb_flush(d_.xcb());
  }

  xcb_window_t window() const { return win_; }
  bool dismissed() const { return dismissed_; }

 private:
  bool InButton(int x, int y) const {
    return x >= layout_.buttonX && x < layout_.buttonX + layout_.buttonWidth && y >= layout_.buttonY &&
           y < layout_.buttonY + layout_.buttonHeight;
  }

  void OnEvent(xcb_generic_event_t* ev) {
    if (dismissed_) return;
    xcb_connection_t* c = d_.xcb();
    switch (ev->response_type & 0x7f) {
      case XCB_EXPOSE: {
        auto* e = reinterpret_cast<xcb_expose_event_t*>(ev);
        if (e->window == win_ && e->count == 0) Paint();
        break;
      }
      case XCB_MAP_NOTIFY:
        // Without a window manager nobody else gives the box the keyboard.
        if (reinterpret_cast<xcb_map_notify_event_t*>(ev)->window == win_)
          xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, win_, XCB_CURRENT_TIME);
        break;
      case XCB_KEY_PRESS: {
        auto* e = reinterpret_cast<xcb_key_press_event_t*>(ev);
        if (e->event != win_) break;
        xcb_keysym_t sym = xcb_key_symbols_get_keysym(keySymbols_, e->detail, 0);
        if (sym == kKeyReturn || sym == kKeyKpEnter || sym == kKeyEscape) dismissed_ = true;
        break;
      }
      case XCB_BUTTON_PRESS: {
        auto* e = reinterpret_cast<xcb_button_press_event_t*>(ev);
        if (e->event != win_ || e->detail != 1 || !InButton(e->event_x, e->event_y)) break;
        pressed_ = true;
        Paint();
        break;
      }
      case XCB_BUTTON_RELEASE: {
        auto* e = reinterpret_cast<xcb_button_release_event_t*>(ev);
        if (e->event != win_ || e->detail != 1 || !pressed_) break;
        pressed_ = false;
        if (InButton(e->event_x, e->event_y))
          dismissed_ = true;
        else
          Paint();
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        auto* e = reinterpret_cast<xcb_client_message_event_t*>(ev);
        if (e->window == win_ && e->type == d_.atom(AtomId::kWmProtocols) && e->format == 32 &&
            e->data.data32[0] == d_.atom(AtomId::kWmDeleteWindow))
          dismissed_ = true;
        break;
      }
      case XCB_MAPPING_NOTIFY:
        xcb_refresh_keyboard_mapping(keySymbols_, reinterpret_cast<xcb_mapping_notify_event_t*>(ev));
        break;
      case XCB_DESTROY_NOTIFY:
        if (reinterpret_cast<xcb_destroy_notify_event_t*>(ev)->window == win_) dismissed_ = true;
        break;
      default:
        break;
    }
  }

  void Paint() {
    const MessageBoxLayout& L = layout_;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, L.width, L.height);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
    cairo_paint(cr);
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, L.fontSize);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    for (size_t i = 0; i < L.lines.size(); ++i) {
      cairo_move_to(cr, L.textLeft, L.firstBaseline + double(i) * L.lineHeight);
      cairo_show_text(cr, L.lines[i].c_str());
    }
    double bx = L.buttonX + 0.5, by = L.buttonY + 0.5, bw = L.buttonWidth - 1, bh = L.buttonHeight - 1, r = 5;
    cairo_new_sub_path(cr);
    cairo_arc(cr, bx + bw - r, by + r, r, -M_PI / 2, 0);
    cairo_arc(cr, bx + bw - r, by + bh - r, r, 0, M_PI / 2);
    cairo_arc(cr, bx + r, by + bh - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, bx + r, by + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    if (pressed_)
      cairo_set_source_rgb(cr, 0.75, 0.8, 0.9);
    else
      cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.45, 0.5, 0.6);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, "OK", &ext);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_move_to(cr, L.buttonX + (L.buttonWidth - ext.x_advance) / 2,
                  L.buttonY + (L.buttonHeight + L.fontSize * 0.7) / 2);
    cairo_show_text(cr, "OK");
    cairo_destroy(cr);
    cairo_surface_flush(s);
    d_.PutImage(win_, gc_, d_.defaultFormat(), L.width, L.height, cairo_image_surface_get_data(s),
                cairo_image_surface_get_stride(s));
    cairo_surface_destroy(s);
  }

  Display& d_;
  MessageBoxLayout layout_;
  xcb_window_t win_ = 0;
  xcb_gcontext_t gc_ = 0;
  xcb_key_symbols_t* keySymbols_ = nullptr;
  int handler_ = 0;
  bool dismissed_ = false, pressed_ = false;
};

class MessageBoxImpl final : public X11MessageBox {
 public:
  MessageBoxImpl(std::shared_ptr<Display> d, std::shared_ptr<EventLoopService> loop, std::string title)
      : d_(std::move(d)), loop_(std::move(loop)), title_(std::move(title)) {}

  void Show(const std::string& text) override {
    // Modal for the whole program: the caller's message is handled completely
    // before the next event is taken, so the box serves only its own window
    // from a context of its own; timers, the bus and other X events wait.
    GMainContext* modal = g_main_context_new();
    g_main_context_push_thread_default(modal);
    {
      Box box(*d_, LayoutMessageBox(text), title_);
      open_.push_back(box.window());
      d_->connection().BeginModal(box.window());
      loop_->RunUntil([&box] { return box.dismissed(); });
      d_->connection().EndModal();
      open_.pop_back();
    }
    g_main_context_pop_thread_default(modal);
    g_main_context_unref(modal);
  }

  xcb_window_t OpenWindow() const override { return open_.empty() ? 0 : open_.back(); }

 private:
  std::shared_ptr<Display> d_;
  std::shared_ptr<EventLoopService> loop_;
  std::string title_;
  std::vector<xcb_window_t> open_;
};

}  // namespace

MessageBoxLayout LayoutMessageBox(const std::string& text) {
  MessageBoxLayout L;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(s);
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, L.fontSize);
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  L.lineHeight = std::ceil(fe.height);

  std::string clean = Sanitize(text);
  size_t from = 0;
  while (true) {
    size_t nl = clean.find('\n', from);
    WrapParagraph(cr, clean.substr(from, nl == std::string::npos ? std::string::npos : nl - from), &L.lines);
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  if (L.lines.size() > kMaxLines) {
    L.lines.resize(kMaxLines);
    L.lines.back() += "\u2026";
  }
  double textWidth = 0;
  for (const auto& line : L.lines) {
    cairo_text_extents_t ext;
    cairo_text_extents(cr, line.c_str(), &ext);
    textWidth = std::max(textWidth, ext.x_advance);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);

  L.buttonWidth = 80;
  L.buttonHeight = 28;
  L.width = std::max(kMinWidth, int(std::ceil(textWidth)) + 2 * kMargin);
  L.textLeft = kMargin;
  L.firstBaseline = kMargin + std::ceil(fe.ascent);
  L.buttonX = L.width - kMargin - L.buttonWidth;
  L.buttonY = kMargin + int(L.lineHeight * double(L.lines.size())) + 16;
  L.height = L.buttonY + L.buttonHeight + kMargin;
  return L;
}

std::shared_ptr<MessageBoxService> MakeX11MessageBox(std::shared_ptr<Connection> conn,
                                                     std::shared_ptr<EventLoopService> loop, const std::string& title) {
  return std::make_shared<MessageBoxImpl>(Display::For(conn), std::move(loop), title);
}

}  // namespace platform::x11
