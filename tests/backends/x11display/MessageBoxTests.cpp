// The modal message box: its layout, and dismissing it on a private X server
// while Show blocks in a nested loop.
#include <cairo.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/glib/GlibEventLoop.h"
#include "platform/x11/X11MessageBox.h"
#include "tests/backends/x11display/Harness.h"

namespace x11display {
namespace {

using platform::x11::LayoutMessageBox;
using platform::x11::MessageBoxLayout;

// ---------------------------------------------------------------- layout

double TextWidth(const std::string& s) {
  // Measures text in 13-px sans-serif on a 1x1 scratch surface; the measurement is used to check
  // that each laid-out line fits inside the box.
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(surf);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 13);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, s.c_str(), &ext);
  cairo_destroy(cr);
  cairo_surface_destroy(surf);
  // The advance, not the ink width, so spacing at the end of a line is included.
  return ext.x_advance;
}

// An empty lines vector leaves only the generic bounds checked; minLines and maxLines bound the
// number of lines.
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
    // The byte is read as unsigned, so UTF-8 bytes of 0x80 and above pass and only ASCII control
    // bytes fail.
    for (unsigned char ch : line) EXPECT_GE(ch, 0x20) << "control character in " << line;
    EXPECT_LE(L.textLeft + TextWidth(line), L.width) << line;
  }
  EXPECT_LE(L.buttonX + L.buttonWidth, L.width);
  EXPECT_LE(L.buttonY + L.buttonHeight, L.height);
  // The button must lie below the last baseline; with 3 lines, a first baseline of 20 and a line
  // height of 16, that is 20 + 2 × 16 = 52.
  EXPECT_GE(L.buttonY, L.firstBaseline + (L.lines.size() - 1) * L.lineHeight);
  EXPECT_LE(L.width, 600);
  EXPECT_LE(L.height, 1000);
}

// The ControlCharacters text is built with an explicit length of 7 so that its embedded NUL is
// kept; the tab, 0x01 and the NUL must each come out as a space. ManyLinesAreCapped sets both
// minLines and maxLines to 40, so exactly 40 lines are required.
const LayoutCase kLayouts[] = {
    {"Short", "An error occured.", {"An error occured."}},
    {"MarkupStaysText", "<b>bold</b> &amp; <i>", {"<b>bold</b> &amp; <i>"}},
    {"LineBreaks", "one\ntwo\r\nthree\rfour", {"one", "two", "three", "four"}},
    {"ControlCharacters", std::string("a\tb\x01" "c\0d", 7), {"a b c d"}},
    {"InvalidUtf8", "bad \xff\xfe bytes \xc3", {}},
    {"LongWordIsCut", std::string(400, 'W'), {}, 3},
    {"LongSentenceWraps", [] {
       // Sixty words make 300 characters, which must wrap onto at least two lines.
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

constexpr const char* kBoxTitle = "BoxTest";

// Acts on the screen from a thread of its own, with a connection of its own:
// while the box is up the test's thread serves nothing but the box. `step`
// runs every 20 ms with the box's window once the box has the keyboard, until
// it returns true.
class Driver {
 public:
  // thread_ is declared last, so display_, step_ and both flags already exist when Run starts on
  // the new thread.
  Driver(std::string display, std::function<bool(xcb_connection_t*, xcb_window_t)> step)
      : display_(std::move(display)), step_(std::move(step)), thread_([this] { Run(); }) {}
  // Joining here means step is no longer running once the Driver is gone; each test declares its
  // Driver after the locals its step captures.
  ~Driver() {
    stop_ = true;
    thread_.join();
  }
 private:
  void Run() {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    // Stops on a stop request, once step returns true, or on a connection error; xcb_connect
    // reports a failure through an errored connection rather than a null pointer, so that case
    // also ends the loop.
    while (!stop_ && !done_ && !xcb_connection_has_error(c)) {
      if (xcb_window_t w = FocusedBox(c)) done_ = step_(c, w);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    xcb_disconnect(c);
  }
  static xcb_window_t FocusedBox(xcb_connection_t* c) {
    auto* f = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    xcb_window_t w = f ? f->focus : XCB_NONE;
    free(f);
    // Focus values of None (0) and PointerRoot (1) fall at or below the comparison; any real
    // window is accepted only if its title matches the box's.
    return w > XCB_INPUT_FOCUS_POINTER_ROOT && Title(c, w) == kBoxTitle ? w : XCB_NONE;
  }

  std::string display_;
  std::function<bool(xcb_connection_t*, xcb_window_t)> step_;
  std::atomic<bool> stop_{false}, done_{false};
  std::thread thread_;

 public:
  static std::string Title(xcb_connection_t* c, xcb_window_t w) {
    // Reads at most 64 four-byte units of WM_NAME, of any type; without a reply the title is
    // empty.
    auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 64), nullptr);
    std::string title;
    if (r) title.assign(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
    free(r);
    return title;
  }
};

// Counts the runs of a timer on the program's default context.
class Ticker {
 public:
  // A 5 ms timer on the default main context that keeps running until the destructor removes it;
  // ticks is atomic because the driver thread reads it.
  Ticker() {
    id_ = g_timeout_add(
        5,
        [](gpointer self) -> gboolean {
          ++static_cast<Ticker*>(self)->ticks;
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~Ticker() { g_source_remove(id_); }
  std::atomic<int> ticks{0};

 private:
  guint id_ = 0;
};

struct DismissCase {
  const char* name;
  // With a key name the box is dismissed through xdotool key; with null the driver clicks the OK
  // button instead.
  const char* key;  // null: click OK
};

void PrintTo(const DismissCase& c, std::ostream* os) { *os << c.name; }

class MessageBoxFixture : public XServerTest {
 protected:
  void SetUp() override {
    // A failure to bring up the X server stops SetUp here; the dynamic_cast gives the tests access
    // to OpenWindow.
    ASSERT_NO_FATAL_FAILURE(XServerTest::SetUp());
    loop_ = platform::MakeGlibEventLoop();
    service_box_ = platform::x11::MakeX11MessageBox(conn_, loop_, kBoxTitle);
    box_ = dynamic_cast<platform::x11::X11MessageBox*>(service_box_.get());
    ASSERT_TRUE(box_);
  }
  void TearDown() override {
    // The box is released before the base TearDown drops the connection it uses.
    service_box_.reset();
    XServerTest::TearDown();
  }

  // Shows the box; a box still up after 10 s is ended by a quit.
  void Show(const std::string& text) {
    // The watchdog checks every 10 ms, 1000 times, for about 10 s in all; if Show is still blocked
    // it sets timedOut_ and quits the loop so the test can go on. Joining it before returning
    // keeps the captured local alive.
    std::atomic<bool> returned{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 1000 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!returned) {
        timedOut_ = true;
        loop_->Quit();
      }
    });
    service_box_->Show(text);
    returned = true;
    watchdog.join();
  }

  std::shared_ptr<platform::EventLoopService> loop_;
  std::shared_ptr<platform::MessageBoxService> service_box_;
  platform::x11::X11MessageBox* box_ = nullptr;
  std::atomic<bool> timedOut_{false};
};

class MessageBoxTest : public MessageBoxFixture, public ::testing::WithParamInterface<DismissCase> {};

TEST_P(MessageBoxTest, ShowBlocksUntilDismissedAndNoTimerRunsMeanwhile) {
  const std::string text = "The Hotkey could not be registered!";
  std::atomic<xcb_window_t> shown{0};
  std::atomic<int> ticksWhenShown{-1};
  Ticker ticker;
  Driver driver(display(), [&](xcb_connection_t* c, xcb_window_t w) {
    // Records the box's window and the tick count at the moment the box has the keyboard, for
    // comparison after Show returns.
    shown = w;
    ticksWhenShown = ticker.ticks.load();
    // Long enough for a 5 ms timer to have fired had it been let in.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (GetParam().key) {
      testsupport::RunCommand({"xdotool", "key", GetParam().key}, env());
      return true;
    }
    // Translates the box's origin into root coordinates; without a reply, returning false retries
    // on the next 20 ms step.
    auto* t = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root_, 0, 0), nullptr);
    if (!t) return false;
    // Lays out the same text again so the button's position inside the window is known; its centre
    // is the origin plus buttonX + buttonWidth/2 and buttonY + buttonHeight/2.
    MessageBoxLayout L = LayoutMessageBox(text);
    int x = t->dst_x + L.buttonX + L.buttonWidth / 2, y = t->dst_y + L.buttonY + L.buttonHeight / 2;
    free(t);
    testsupport::RunCommand({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, env());
    return true;
  });

  Show(text);
  const int ticksAtReturn = ticker.ticks;
  EXPECT_FALSE(timedOut_) << "the box was never dismissed";
  ASSERT_NE(shown.load(), 0u);
  // Equal counts mean the 5 ms timer never fired while Show's nested loop was serving the box.
  EXPECT_EQ(ticksAtReturn, ticksWhenShown.load()) << "a timer ran while the box was up";
  EXPECT_EQ(box_->OpenWindow(), 0u);
  SyncBackend();
  // Querying the geometry of a destroyed window gets no reply, so an empty optional means the
  // window is gone.
  EXPECT_FALSE(GeometryOf(shown)) << "the box window outlived Show";
  // Once the box is gone the default context must run the timer again.
  EXPECT_TRUE(PumpUntil([&] { return ticker.ticks > ticksAtReturn; })) << "the timer did not resume";
}

const DismissCase kDismissals[] = {
    {"Return", "Return"}, {"KeypadEnter", "KP_Enter"}, {"Escape", "Escape"}, {"ClickOK", nullptr}};

INSTANTIATE_TEST_SUITE_P(Dismiss, MessageBoxTest, ::testing::ValuesIn(kDismissals),
                         [](const auto& info) { return std::string(info.param.name); });

using MessageBoxModalTest = MessageBoxFixture;

// Events of other windows wait for the box and then come in their order.
TEST_F(MessageBoxModalTest, OtherWindowsEventsWaitUntilTheBoxIsGone) {
  xcb_connection_t* c = conn_->xcb();
  xcb_window_t other = xcb_generate_id(c);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // An input-only window on the backend's own connection that asks for property-change events.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, other, conn_->root(), 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  SyncBackend();
  std::vector<std::pair<xcb_atom_t, bool>> seen;  // atom, whether the box was up
  // Notes each property change on the other window, and whether the box was open when the handler
  // got it.
  int handler = conn_->AddEventHandler([&](xcb_generic_event_t* ev) {
    // Masking with 0x7f clears the bit the X protocol sets on events sent by a client.
    if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return;
    auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
    if (p->window == other) seen.emplace_back(p->atom, box_->OpenWindow() != 0);
  });

  Driver driver(display(), [&](xcb_connection_t* dc, xcb_window_t) {
    for (xcb_atom_t atom : {XCB_ATOM_WM_NAME, XCB_ATOM_WM_ICON_NAME})
      xcb_change_property(dc, XCB_PROP_MODE_REPLACE, other, atom, XCB_ATOM_STRING, 8, 1, "x");
    // This round trip makes sure the server has carried out both property changes before Escape
    // dismisses the box.
    free(xcb_get_input_focus_reply(dc, xcb_get_input_focus(dc), nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    testsupport::RunCommand({"xdotool", "key", "Escape"}, env());
    return true;
  });
  Show("Wait for me");
  EXPECT_FALSE(timedOut_);
  EXPECT_TRUE(PumpUntil([&] { return seen.size() >= 2; }));
  const std::vector<std::pair<xcb_atom_t, bool>> expected = {{XCB_ATOM_WM_NAME, false},
                                                             {XCB_ATOM_WM_ICON_NAME, false}};
  // Both events must arrive in the order they were caused, and only after the box is gone.
  EXPECT_EQ(seen, expected);
  conn_->RemoveHandler(handler);
  xcb_destroy_window(c, other);
}

TEST_F(MessageBoxModalTest, QuittingTheLoopEndsShow) {
  Driver driver(display(), [&](xcb_connection_t*, xcb_window_t) {
    // Called from the driver's thread; a quit of the loop must end the nested loop and close the
    // box.
    loop_->Quit();
    return true;
  });
  Show("Bye");
  EXPECT_FALSE(timedOut_);
  EXPECT_EQ(box_->OpenWindow(), 0u);
}

TEST_F(MessageBoxModalTest, ATerminationSignalEndsShow) {
  Driver driver(display(), [&](xcb_connection_t*, xcb_window_t) {
    // The test process must survive: the SIGTERM has to end Show and close the box instead of
    // taking the default action, which would kill the process.
    kill(getpid(), SIGTERM);
    return true;
  });
  Show("Bye");
  EXPECT_FALSE(timedOut_);
  EXPECT_EQ(box_->OpenWindow(), 0u);
}

TEST_F(MessageBoxModalTest, BoxIsTitledByItsCallerAndCentred) {
  std::optional<Geometry> geometry;
  std::string title;
  Driver driver(display(), [&](xcb_connection_t* c, xcb_window_t w) {
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    if (g) geometry = Geometry{g->x, g->y, g->width, g->height};
    free(g);
    title = Driver::Title(c, w);
    loop_->Quit();
    return true;
  });
  Show("An error occured.");
  ASSERT_TRUE(geometry);
  EXPECT_EQ(title, kBoxTitle);
  // The centre of the box is compared with fixed coordinates, to within 1 pixel on each axis.
  EXPECT_NEAR(geometry->x + geometry->width / 2, 640, 1);
  EXPECT_NEAR(geometry->y + geometry->height / 2, 512, 1);
}

}  // namespace
}  // namespace x11display
