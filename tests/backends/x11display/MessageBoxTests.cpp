// The modal message box: its layout, and dismissing it on a private X server
// while Show blocks in a nested loop.
#include <cairo.h>
#include <glib.h>

#include "platform/x11/X11MessageBox.h"
#include "tests/backends/x11display/Harness.h"

namespace x11display {
namespace {

using platform::x11::LayoutMessageBox;
using platform::x11::MessageBoxLayout;

// ---------------------------------------------------------------- layout

double TextWidth(const std::string& s) {
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(surf);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 13);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, s.c_str(), &ext);
  cairo_destroy(cr);
  cairo_surface_destroy(surf);
  return ext.x_advance;
}

struct LayoutCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;  // empty: not checked
  size_t minLines = 1, maxLines = 40;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class MessageBoxLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MessageBoxLayoutTest, PlainValidLinesThatFitTheBox) {
  const LayoutCase& c = GetParam();
  MessageBoxLayout L = LayoutMessageBox(c.text);
  if (!c.lines.empty()) {
    EXPECT_EQ(L.lines, c.lines);
  }
  EXPECT_GE(L.lines.size(), c.minLines);
  EXPECT_LE(L.lines.size(), c.maxLines);
  for (const auto& line : L.lines) {
    EXPECT_TRUE(g_utf8_validate(line.data(), line.size(), nullptr)) << line;
    for (unsigned char ch : line) EXPECT_GE(ch, 0x20) << "control character in " << line;
    EXPECT_LE(L.textLeft + TextWidth(line), L.width) << line;
  }
  EXPECT_LE(L.buttonX + L.buttonWidth, L.width);
  EXPECT_LE(L.buttonY + L.buttonHeight, L.height);
  EXPECT_GE(L.buttonY, L.firstBaseline + (L.lines.size() - 1) * L.lineHeight);
  EXPECT_LE(L.width, 600);
  EXPECT_LE(L.height, 1000);
}

const LayoutCase kLayouts[] = {
    {"Short", "An error occured.", {"An error occured."}},
    {"MarkupStaysText", "<b>bold</b> &amp; <i>", {"<b>bold</b> &amp; <i>"}},
    {"LineBreaks", "one\ntwo\r\nthree\rfour", {"one", "two", "three", "four"}},
    {"ControlCharacters", std::string("a\tb\x01" "c\0d", 7), {"a b c d"}},
    {"InvalidUtf8", "bad \xff\xfe bytes \xc3", {}},
    {"LongWordIsCut", std::string(400, 'W'), {}, 3},
    {"LongSentenceWraps", [] {
       std::string s;
       for (int i = 0; i < 60; ++i) s += "word ";
       return s;
     }(),
     {}, 2},
    {"ManyLinesAreCapped", std::string(300, '\n'), {}, 40},
    {"Empty", "", {""}},
};

INSTANTIATE_TEST_SUITE_P(Layout, MessageBoxLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- modal box

// The framework loop, reduced to what a modal box needs.
class TestLoop : public platform::EventLoopService {
 public:
  void Run(const std::function<void()>& open) override {
    open();
    RunUntil([] { return false; });
  }
  void Quit() override { quit_ = true; }
  void RunUntil(const std::function<bool()>& done) override {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    guint wake = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && !quit_ && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(wake);
    timedOut = !done() && !quit_;
  }
  double Microseconds() override { return double(g_get_monotonic_time()); }
  std::unique_ptr<platform::TimerBackend> CreateTimer(std::function<void()>) override { return nullptr; }

  bool timedOut = false;

 private:
  bool quit_ = false;
};

// Runs `step` every 20 ms on the default context while it lives.
class Ticker {
 public:
  explicit Ticker(std::function<void()> step) : step_(std::move(step)) {
    id_ = g_timeout_add(
        20,
        [](gpointer self) -> gboolean {
          static_cast<Ticker*>(self)->step_();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~Ticker() { g_source_remove(id_); }

 private:
  std::function<void()> step_;
  guint id_ = 0;
};

struct DismissCase {
  const char* name;
  const char* key;  // null: click OK
};

void PrintTo(const DismissCase& c, std::ostream* os) { *os << c.name; }

class MessageBoxFixture : public XServerTest {
 protected:
  void SetUp() override {
    XServerTest::SetUp();
    loop_ = std::make_shared<TestLoop>();
    service_box_ = platform::x11::MakeX11MessageBox(conn_, loop_);
    box_ = dynamic_cast<platform::x11::X11MessageBox*>(service_box_.get());
    ASSERT_TRUE(box_);
  }
  void TearDown() override {
    service_box_.reset();
    XServerTest::TearDown();
  }

  // The box when it is on screen and has the keyboard, 0 before.
  xcb_window_t FocusedBox() {
    xcb_window_t w = box_->OpenWindow();
    if (!w) return 0;
    auto* f = xcb_get_input_focus_reply(observer_, xcb_get_input_focus(observer_), nullptr);
    bool focused = f && f->focus == w;
    free(f);
    return focused ? w : 0;
  }

  std::shared_ptr<TestLoop> loop_;
  std::shared_ptr<platform::MessageBoxService> service_box_;
  platform::x11::X11MessageBox* box_ = nullptr;
};

class MessageBoxTest : public MessageBoxFixture, public ::testing::WithParamInterface<DismissCase> {};

TEST_P(MessageBoxTest, ShowBlocksUntilDismissedWhileTheLoopRuns) {
  const std::string text = "The Hotkey could not be registered!";
  std::unique_ptr<testsupport::Process> tool;
  xcb_window_t shown = 0;
  int ticksWhileShown = 0;
  Ticker ticker([&] {
    if (box_->OpenWindow()) ++ticksWhileShown;
    if (tool) return;
    xcb_window_t w = FocusedBox();
    if (!w) return;
    shown = w;
    if (GetParam().key) {
      tool = std::make_unique<testsupport::Process>(std::vector<std::string>{"xdotool", "key", GetParam().key}, env());
      return;
    }
    auto* t = xcb_translate_coordinates_reply(observer_, xcb_translate_coordinates(observer_, w, root_, 0, 0),
                                              nullptr);
    ASSERT_TRUE(t);
    MessageBoxLayout L = LayoutMessageBox(text);
    int x = t->dst_x + L.buttonX + L.buttonWidth / 2, y = t->dst_y + L.buttonY + L.buttonHeight / 2;
    free(t);
    tool = std::make_unique<testsupport::Process>(
        std::vector<std::string>{"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, env());
  });

  service_box_->Show(text);
  EXPECT_FALSE(loop_->timedOut) << "the box was never dismissed";
  EXPECT_NE(shown, 0u);
  EXPECT_GT(ticksWhileShown, 0) << "the loop did not run while the box was up";
  EXPECT_EQ(box_->OpenWindow(), 0u);
  SyncBackend();
  EXPECT_FALSE(GeometryOf(shown)) << "the box window outlived Show";
}

const DismissCase kDismissals[] = {
    {"Return", "Return"}, {"KeypadEnter", "KP_Enter"}, {"Escape", "Escape"}, {"ClickOK", nullptr}};

INSTANTIATE_TEST_SUITE_P(Dismiss, MessageBoxTest, ::testing::ValuesIn(kDismissals),
                         [](const auto& info) { return std::string(info.param.name); });

using MessageBoxQuitTest = MessageBoxFixture;

TEST_F(MessageBoxQuitTest, QuittingTheLoopEndsShow) {
  Ticker ticker([&] {
    if (box_->OpenWindow()) loop_->Quit();
  });
  service_box_->Show("Bye");
  EXPECT_FALSE(loop_->timedOut);
  EXPECT_EQ(box_->OpenWindow(), 0u);
}

TEST_F(MessageBoxQuitTest, BoxIsTitledAndCentred) {
  std::optional<Geometry> geometry;
  std::string title;
  Ticker ticker([&] {
    xcb_window_t w = FocusedBox();
    if (!w || geometry) return;
    geometry = GeometryOf(w);
    auto* r = xcb_get_property_reply(observer_, xcb_get_property(observer_, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 64),
                                     nullptr);
    if (r) title.assign(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
    free(r);
    loop_->Quit();
  });
  service_box_->Show("An error occured.");
  ASSERT_TRUE(geometry);
  EXPECT_EQ(title, "TarnelloAgent");
  EXPECT_NEAR(geometry->x + geometry->width / 2, 640, 1);
  EXPECT_NEAR(geometry->y + geometry->height / 2, 512, 1);
}

}  // namespace
}  // namespace x11display
