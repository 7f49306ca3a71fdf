// The overlay window on a private X server, checked from a second client and
// from the screen's pixels.
#include <xcb/shape.h>
#include <xcb/xtest.h>

#include <climits>
#include <cmath>
#include <utility>

#include "tests/backends/x11display/Harness.h"

namespace x11display {
namespace {

// Reads every event queued on c and counts the ConfigureNotify events of w.
int DrainConfigureNotifies(xcb_connection_t* c, xcb_window_t w) {
  int configures = 0;
  while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
    // Masking with 0x7f drops the bit that marks an event sent by another client, so sent and
    // server-made ConfigureNotify events count alike. Every polled event is freed, counted or not.
    if ((ev->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY &&
        reinterpret_cast<xcb_configure_notify_event_t*>(ev)->window == w)
      ++configures;
    free(ev);
  }
  return configures;
}

std::string PropertyText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop) {
  // Asks for up to 1024 four-byte units of any type, starting at offset 0. A failed request leaves
  // the result empty, and the reply is freed after its bytes are copied.
  auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
  std::string out;
  if (r) out.assign(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
  free(r);
  return out;
}

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
  // only_if_exists is 0, so the server creates the atom when it is new. A missing reply yields
  // atom 0.
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
  xcb_atom_t a = r ? r->atom : 0;
  free(r);
  return a;
}

// A round trip: the reply comes only after the server has handled every request sent before it on
// c. The reply itself is discarded.
void Sync(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// Index in the root's stacking order, bottom first; -1 when absent.
int StackIndex(xcb_connection_t* c, xcb_window_t root, xcb_window_t w) {
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  int index = -1;
  if (tree) {
    xcb_window_t* kids = xcb_query_tree_children(tree);
    // Children come bottom first, so the index grows with height in the stack. Comparing two
    // indices tells which window is above.
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
      if (kids[i] == w) index = i;
  }
  free(tree);
  return index;
}

// A plain window of the observer, the kind another application shows.
xcb_window_t MakePlainWindow(xcb_connection_t* c, xcb_window_t root, int x, int y, int w, int h, uint32_t events) {
  xcb_window_t win = xcb_generate_id(c);
  xcb_screen_t* scr = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  uint32_t values[] = {scr->white_pixel, events};
  // A white background makes the window stand out on the grey desktop, and events is the caller's
  // event mask. The Sync returns only once the map request has been handled.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, win);
  Sync(c);
  return win;
}

// ---------------------------------------------------------------- geometry

struct BoundsCase {
  const char* name;
  int left, top, width, height;
  Geometry expected;
};

class WindowGeometryTest : public XServerTest, public ::testing::WithParamInterface<BoundsCase> {};

// Each case sets the bounds on a shown overlay and draws the frame at the new size. It then reads
// the native window's geometry from the observer and expects no X errors.
TEST_P(WindowGeometryTest, NativeWindowStaysWithinXLimits) {
  const BoundsCase& c = GetParam();
  Overlay& o = MakeOverlay(100, 100, FrameParams{});
  ASSERT_NO_FATAL_FAILURE(WaitShown(o));
  o.backend->SetBounds(c.left, c.top, c.width, c.height);
  o.frame.width = c.width;
  o.frame.height = c.height;
  o.Draw();
  SyncBackend();
  SyncBackend();
  auto g = GeometryOf(o.x11().NativeWindow());
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, c.expected);
  EXPECT_EQ(XErrors(), std::vector<std::string>{});
}

// Sizes under 1 become 1, and positions stay within the 16-bit range. HugeSize worked through: the
// 40000-wide request is centred at 10 + 20000 = 20010 and cut to 2560, so x = 20010 - 1280 = 10 +
// 18720. Vertically, 20 + 20000 - 1024 = 20 + 18976. FarOutside keeps its width of 44 with x at
// 32767 - 44, and y is pinned at -32768.
const BoundsCase kBounds[] = {
    {"Plain", 100, 200, 44, 44, {100, 200, 44, 44}},
    {"NegativePosition", -30, -40, 50, 60, {-30, -40, 50, 60}},
    {"ZeroSize", 10, 20, 0, 0, {10, 20, 1, 1}},
    {"NegativeSize", 10, 20, -5, -5, {10, 20, 1, 1}},
    // On the 1280x1024 screen nothing beyond 2560x2048 can show; the middle stays put.
    {"HugeSize", 10, 20, 40000, 40000, {10 + 18720, 20 + 18976, 2560, 2048}},
    {"FarOutside", 40000, -40000, 44, 44, {32767 - 44, -32768, 44, 44}},
    {"ExtremeValues", INT_MIN, INT_MAX, INT_MAX, INT_MIN, {-32768, 32767 - 1, 2560, 1}},
};

INSTANTIATE_TEST_SUITE_P(Bounds, WindowGeometryTest, ::testing::ValuesIn(kBounds),
                         [](const auto& info) { return std::string(info.param.name); });

using WindowTest = XServerTest;

TEST_F(WindowTest, BoundsSetDuringOneCallbackGoOutAsOneConfigure) {
  Overlay& o = MakeOverlay(100, 100, FrameParams{});
  ASSERT_NO_FATAL_FAILURE(WaitShown(o));
  xcb_window_t w = o.x11().NativeWindow();
  // With StructureNotify selected on the overlay, each ConfigureWindow that reaches the server
  // comes back to the observer as one ConfigureNotify.
  uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(observer_, w, XCB_CW_EVENT_MASK, &mask);
  Sync(observer_);

  // Left, Top, Width, Height one by one, as the agent sets them.
  o.backend->SetBounds(300, 100, 44, 44);
  // All four calls run before the backend syncs. The test expects them merged, so that only the
  // final geometry goes out, in a single request.
  o.backend->SetBounds(300, 250, 44, 44);
  o.backend->SetBounds(300, 250, 60, 44);
  o.backend->SetBounds(300, 250, 60, 70);
  SyncBackend();
  SyncBackend();
  Sync(observer_);

  EXPECT_EQ(DrainConfigureNotifies(observer_, w), 1);
  EXPECT_EQ(GeometryOf(w), (Geometry{300, 250, 60, 70}));
}

TEST_F(WindowTest, OverlayIsOverrideRedirectTitledShadowlessAndClickThrough) {
  Overlay& o = MakeOverlay(100, 100, FrameParams{});
  ASSERT_NO_FATAL_FAILURE(WaitShown(o));
  xcb_window_t w = o.x11().NativeWindow();
  auto* attrs = xcb_get_window_attributes_reply(observer_, xcb_get_window_attributes(observer_, w), nullptr);
  ASSERT_TRUE(attrs);
  // override_redirect keeps a window manager from placing or decorating the window; viewable means
  // it is mapped along with all its ancestors.
  EXPECT_TRUE(attrs->override_redirect);
  EXPECT_EQ(attrs->map_state, XCB_MAP_STATE_VIEWABLE);
  free(attrs);

  EXPECT_EQ(PropertyText(observer_, w, XCB_ATOM_WM_NAME), "Highlight");
  EXPECT_EQ(PropertyText(observer_, w, Intern(observer_, "_NET_WM_NAME")), "Highlight");

  // Asks for one CARDINAL item: the property must exist and hold exactly four bytes, with the
  // value 0.
  auto* shadow = xcb_get_property_reply(
      observer_, xcb_get_property(observer_, 0, w, Intern(observer_, "_COMPTON_SHADOW"), XCB_ATOM_CARDINAL, 0, 1),
      nullptr);
  ASSERT_TRUE(shadow);
  ASSERT_EQ(xcb_get_property_value_length(shadow), 4);
  EXPECT_EQ(*static_cast<uint32_t*>(xcb_get_property_value(shadow)), 0u);
  free(shadow);

  // An input shape with no rectangles takes no pointer input, which lets clicks fall through to
  // the window beneath.
  auto* input = xcb_shape_get_rectangles_reply(observer_, xcb_shape_get_rectangles(observer_, w, XCB_SHAPE_SK_INPUT),
                                               nullptr);
  ASSERT_TRUE(input);
  EXPECT_EQ(input->rectangles_len, 0u);
  free(input);
}

TEST_F(WindowTest, ClosedWindowIsDestroyedAndIgnoresEverything) {
  Overlay& o = MakeOverlay(100, 100, FrameParams{});
  ASSERT_NO_FATAL_FAILURE(WaitShown(o));
  xcb_window_t w = o.x11().NativeWindow();
  // After Close every call must be harmless: there is no context, MakeTransparent fails, and the
  // setters and a second Close do nothing and raise no X error.
  o.backend->Close();
  EXPECT_EQ(o.backend->CreateContext(), nullptr);
  EXPECT_FALSE(o.backend->MakeTransparent());
  o.backend->SetBounds(1, 2, 3, 4);
  o.backend->Show();
  o.backend->SetIgnoreClicks(false);
  o.backend->SetHasNoShadow(false);
  o.backend->Close();
  SyncBackend();
  // The window no longer exists, and the grey desktop shows at (133, 133), which had been on the
  // outer ring of the overlay placed at (100, 100).
  EXPECT_FALSE(GeometryOf(w));
  EXPECT_TRUE(ColourNear(Pixel(133, 133), kGrey));
  EXPECT_EQ(XErrors(), std::vector<std::string>{});
}

TEST_F(WindowTest, StaysAboveWindowsMappedOrRaisedLater) {
  FrameParams disc;
  disc.shape = Shape::kDisc;
  disc.alpha = 1;
  Overlay& o = MakeOverlay(100, 100, disc);
  ASSERT_NO_FATAL_FAILURE(WaitShown(o));
  xcb_window_t ours = o.x11().NativeWindow();

  // The observer maps a 300 x 300 window after the overlay is shown. The disc, spanning 100 to 144
  // with its centre at (122, 122), lies wholly inside that window.
  xcb_window_t other = MakePlainWindow(observer_, root_, 50, 50, 300, 300, 0);
  // PumpUntil keeps running the backend until the overlay sits above the new window again; the red
  // pixel then shows that it is drawn above too.
  ASSERT_TRUE(PumpUntil([&] { return StackIndex(observer_, root_, ours) > StackIndex(observer_, root_, other); }));
  EXPECT_TRUE(PixelBecomes(122, 122, kRed));

  // Raising the other window to the top of the stack must be answered the same way.
  uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(observer_, other, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  Sync(observer_);
  ASSERT_TRUE(PumpUntil([&] { return StackIndex(observer_, root_, ours) > StackIndex(observer_, root_, other); }));
  EXPECT_TRUE(PixelBecomes(122, 122, kRed));
}

// Each move of the overlay would come back as a ConfigureNotify through the
// root watch and wake the agent a second time; the watch pauses while the
// overlay moves and resumes once it rests.
TEST_F(WindowTest, OwnMovesAreNotEchoedAndTheRootWatchResumesAtRest) {
  Overlay& o = MakeOverlay(100, 100, FrameParams{});
  ASSERT_NO_FATAL_FAILURE(WaitShown(o));
  const xcb_window_t ours = o.x11().NativeWindow();
  int echoes = 0;
  // The handler sees the backend connection's own events, so any ConfigureNotify about the overlay
  // counts as an echo of its own moves.
  conn_->AddEventHandler([&](xcb_generic_event_t* ev) {
    if ((ev->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY &&
        reinterpret_cast<xcb_configure_notify_event_t*>(ev)->window == ours)
      ++echoes;
  });
  // Twenty steps of (7, 3) from (100, 100) end at (240, 160), the geometry checked below.
  for (int i = 1; i <= 20; ++i) {
    o.backend->SetBounds(100 + 7 * i, 100 + 3 * i, 44, 44);
    SyncBackend();
  }
  SyncBackend();
  EXPECT_EQ(echoes, 0);
  EXPECT_EQ(GeometryOf(ours), (Geometry{240, 160, 44, 44}));

  // At rest the watch is back: a window mapped now, away from the overlay
  // (no visibility change to tell), still goes below it.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  SyncBackend();
  SyncBackend();
  // Placed at (600, 600), well clear of the overlay at (240, 160), so no visibility change reaches
  // the overlay and only the root watch can report this window.
  xcb_window_t other = MakePlainWindow(observer_, root_, 600, 600, 100, 100, 0);
  EXPECT_TRUE(PumpUntil([&] { return StackIndex(observer_, root_, ours) > StackIndex(observer_, root_, other); }))
      << "the overlay stayed below a window mapped after it came to rest";
}

// ---------------------------------------------------------------- frames

struct PixelProbe {
  const char* what;
  int dx, dy;  // from the window's top-left corner
  bool painted;
};

// The default target at 44 px: rings between radii 4.4-8.8 and 13.2-17.6, a
// thin cross 1.76 px wide through the centre.
const PixelProbe kTargetProbes[] = {
    {"outer ring", 33, 33, true}, {"inner ring", 26, 26, true},      {"between the rings", 29, 29, false},
    {"inner hole", 24, 24, false}, {"corner outside", 2, 2, false}, {"beside the window", -5, -5, false},
};

// Despite half global alpha, the target's painted pixels read full red, because the mask makes
// them opaque. Probes measured from the centre at (22, 22): (33, 33) lies 15.6 out, on the outer
// ring; (26, 26) lies 5.7 out, on the inner ring; (29, 29) lies 9.9 out, between the rings; (24,
// 24) lies 2.8 out, in the hole.
TEST_F(WindowTest, WithoutCompositorTheShapeComesFromThePaintedAlpha) {
  Overlay& o = MakeOverlay(200, 300, FrameParams{});
  ASSERT_NO_FATAL_FAILURE(WaitShown(o));
  EXPECT_FALSE(o.x11().UsesAlpha());
  for (const auto& p : kTargetProbes)
    EXPECT_TRUE(ColourNear(Pixel(200 + p.dx, 300 + p.dy), p.painted ? kRed : kGrey)) << p.what;
}

// kBlend is the half-alpha red over the grey desktop; PixelBecomes waits for the compositor to
// repaint before judging.
TEST_F(WindowTest, WithCompositorTheFrameIsBlendedOverTheDesktop) {
  ASSERT_NO_FATAL_FAILURE(StartCompositor());
  Overlay& o = MakeOverlay(200, 300, FrameParams{});
  ASSERT_NO_FATAL_FAILURE(WaitShown(o));
  EXPECT_TRUE(o.x11().UsesAlpha());
  for (const auto& p : kTargetProbes)
    EXPECT_TRUE(PixelBecomes(200 + p.dx, 300 + p.dy, p.painted ? kBlend : kGrey)) << p.what;
}

// "size" 100000 from the pane once gave a 32000-pixel window: gigabytes in the
// server under a compositor. The window is cut to what the screen can show,
// and the highlight in it stays centred on the pointer.
TEST_F(WindowTest, AHugeHighlightIsCutToTwiceTheScreenAroundItsMiddle) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(observer_)).data;
  const int sw = screen->width_in_pixels, sh = screen->height_in_pixels, cx = sw / 2, cy = sh / 2;
  FrameParams cross;
  cross.shape = Shape::kCross;  // bars 800 pixels wide through the middle
  cross.alpha = 1;
  Overlay& o = MakeOverlay(100, 100, cross);
  ASSERT_NO_FATAL_FAILURE(WaitShown(o));
  // An 8000 x 8000 request centred on the screen's middle. Each cross bar is 800 wide, so it
  // reaches 400 from its centre line.
  o.frame.width = o.frame.height = 8000;
  o.backend->SetBounds(cx - 4000, cy - 4000, 8000, 8000);
  o.Draw();
  SyncBackend();
  SyncBackend();
  // The window is cut to twice the screen in each direction and keeps its middle at (cx, cy).
  EXPECT_EQ(GeometryOf(o.x11().NativeWindow()), (Geometry{cx - sw, cy - sh, 2 * sw, 2 * sh}));
  // Each arm probe has one offset of 0, which lies inside that bar's 400 half-width. (500, 450)
  // and (-500, -450) exceed 400 on both axes, so they fall outside both bars and read grey.
  const PixelProbe probes[] = {
      {"middle", 0, 0, true},           {"right arm", 500, 0, true},        {"upper arm", 0, -500, true},
      {"lower right", 500, 450, false}, {"upper left", -500, -450, false}, {"lower arm", 0, 450, true},
  };
  for (const auto& p : probes)
    EXPECT_TRUE(ColourNear(Pixel(cx + p.dx, cy + p.dy), p.painted ? kRed : kGrey)) << p.what;
  EXPECT_EQ(XErrors(), std::vector<std::string>{});
}

TEST_F(WindowTest, FollowsCompositorStartingAndStopping) {
  Overlay& o = MakeOverlay(200, 300, FrameParams{});
  ASSERT_NO_FATAL_FAILURE(WaitShown(o));
  // (233, 333) is 33, 33 into the window, on the outer ring; (229, 329) is 29, 29 into it, between
  // the rings.
  ASSERT_TRUE(ColourNear(Pixel(233, 333), kRed));

  ASSERT_NO_FATAL_FAILURE(StartCompositor());
  // Each switch first waits for UsesAlpha to follow the compositor, then for the pixels to change.
  ASSERT_TRUE(PumpUntil([&] { return o.x11().UsesAlpha(); }));
  EXPECT_TRUE(PixelBecomes(233, 333, kBlend));
  EXPECT_TRUE(PixelBecomes(229, 329, kGrey));

  StopCompositor();
  ASSERT_TRUE(PumpUntil([&] { return !o.x11().UsesAlpha(); }));
  EXPECT_TRUE(PixelBecomes(233, 333, kRed));
  EXPECT_TRUE(PixelBecomes(229, 329, kGrey));
  EXPECT_EQ(XErrors(), std::vector<std::string>{});
}

// The agent resizes a shown overlay as the highlight's size glides: bounds
// and the frame at the new size in one callback. One ConfigureWindow, and
// nothing of the frame at the old size stays, in the shape or in the surface.
struct ResizeCase {
  const char* name;
  bool compositor;
  int from, to;  // Disc diameters
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class ResizeTest : public XServerTest, public ::testing::WithParamInterface<ResizeCase> {};

// Disc diameters of 44 and 100 give radii of 22 and 50 around (300, 300).
TEST_P(ResizeTest, AResizedOverlayShowsOnlyTheNewFrame) {
  const ResizeCase& c = GetParam();
  constexpr int cx = 300, cy = 300;
  if (c.compositor) {
    ASSERT_NO_FATAL_FAILURE(StartCompositor());
  }
  FrameParams disc;
  disc.shape = Shape::kDisc;
  disc.alpha = 1;
  disc.width = disc.height = c.from;
  Overlay& o = MakeOverlay(cx - c.from / 2, cy - c.from / 2, disc);
  ASSERT_NO_FATAL_FAILURE(WaitShown(o));
  // Confirms that the case runs in the mode it names: alpha is used only with the compositor.
  ASSERT_EQ(o.x11().UsesAlpha(), c.compositor);
  ASSERT_TRUE(PixelBecomes(cx + 10, cy, kRed));
  xcb_window_t w = o.x11().NativeWindow();
  uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(observer_, w, XCB_CW_EVENT_MASK, &mask);
  Sync(observer_);

  o.backend->SetBounds(cx - c.to / 2, cy - c.to / 2, c.to, c.to);
  o.frame.width = o.frame.height = c.to;
  o.Draw();
  SyncBackend();
  SyncBackend();
  Sync(observer_);
  // The bounds and the new frame, set in one callback, must produce exactly one ConfigureNotify.
  EXPECT_EQ(DrainConfigureNotifies(observer_, w), 1);
  EXPECT_EQ(GeometryOf(w), (Geometry{cx - c.to / 2, cy - c.to / 2, c.to, c.to}));

  // 35 px from the middle lies between the two radii (22 and 50) on every side.
  const long between = c.to > c.from ? kRed : kGrey;
  for (auto [dx, dy] : {std::pair{35, 0}, {-35, 0}, {0, 35}, {0, -35}, {25, 25}, {-25, -25}})
    EXPECT_TRUE(PixelBecomes(cx + dx, cy + dy, between)) << dx << "," << dy;
  // (-10, 10) lies 14 px from the centre, inside both discs, so it reads red either way.
  EXPECT_TRUE(PixelBecomes(cx - 10, cy + 10, kRed));
  // This point lies 63.6 px from the centre, beyond the larger radius. It reads grey after a grow,
  // and after a shrink it shows that no part of the old 100 px frame is left.
  EXPECT_TRUE(PixelBecomes(cx + 45, cy - 45, kGrey));  // the larger window's corner
  EXPECT_EQ(XErrors(), std::vector<std::string>{});
}

const ResizeCase kResizes[] = {
    {"GrowShaped", false, 44, 100},
    {"ShrinkShaped", false, 100, 44},
    {"GrowComposited", true, 44, 100},
    {"ShrinkComposited", true, 100, 44},
};

INSTANTIATE_TEST_SUITE_P(Resize, ResizeTest, ::testing::ValuesIn(kResizes),
                         [](const auto& info) { return std::string(info.param.name); });

struct RotationCase {
  const char* name;
  double rotation;  // the agent's setting, radians
  std::vector<PixelProbe> probes;
};

void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.name; }

class RotationTest : public XServerTest, public ::testing::WithParamInterface<RotationCase> {};

// A 60 px Bar (6 x 60, upright) centred at (30, 30) of the window.
TEST_P(RotationTest, BarTurnsClockwiseAsTheSettingGrows) {
  FrameParams bar;
  bar.shape = Shape::kBar;
  bar.width = bar.height = 60;
  bar.alpha = 1;
  // The rotation goes straight into the frame, so the probes test DrawFrame's sign: a positive
  // setting leans the top end to the right.
  bar.rotation = GetParam().rotation;
  Overlay& o = MakeOverlay(300, 300, bar);
  ASSERT_NO_FATAL_FAILURE(WaitShown(o));
  for (const auto& p : GetParam().probes)
    EXPECT_TRUE(ColourNear(Pixel(300 + p.dx, 300 + p.dy), p.painted ? kRed : kGrey)) << p.what;
}

// Diagonal probes sit about 17.7 px from the centre, for example (42, 17) is (12, -13) from (30,
// 30). At 45 degrees the 6 px bar covers one diagonal, passing within 0.7 px of such a probe, and
// misses the other.
const RotationCase kRotations[] = {
    {"Upright", 0, {{"top", 30, 4, true}, {"left", 4, 30, false}, {"top right", 42, 18, false}}},
    {"Plus45LeansRight",  // "/": the top end went clockwise, to the upper right
     M_PI / 4,
     {{"top right", 42, 17, true},
      {"bottom left", 17, 42, true},
      {"top left", 17, 17, false},
      {"bottom right", 42, 42, false}}},
    {"Minus45LeansLeft",
     -M_PI / 4,
     {{"top left", 17, 17, true},
      {"bottom right", 42, 42, true},
      {"top right", 42, 17, false},
      {"bottom left", 17, 42, false}}},
    {"Plus90LiesAcross", M_PI / 2, {{"left", 4, 30, true}, {"top", 30, 4, false}}},
};

INSTANTIATE_TEST_SUITE_P(Rotation, RotationTest, ::testing::ValuesIn(kRotations),
                         [](const auto& info) { return std::string(info.param.name); });

// next runs after the first frame is shown. rasterised counts frames drawn; sent counts frames
// pushed to the server.
struct SkipCase {
  const char* name;
  std::function<void(Overlay&)> next;
  int rasterised;  // in all, the first frame included
  int sent;        // -1: not checked
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class FrameSkipTest : public XServerTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(FrameSkipTest, OnlyChangedFramesAreDrawnAndSent) {
  Overlay& o = MakeOverlay(100, 100, FrameParams{});
  // With drawOnPaint off, paint callbacks add no frames, so after the first frame the counters
  // move only with what next does.
  o.drawOnPaint = false;
  ASSERT_NO_FATAL_FAILURE(WaitShown(o));
  ASSERT_EQ(o.x11().stats().rasterised, 1);
  ASSERT_EQ(o.x11().stats().sent, 1);
  GetParam().next(o);
  SyncBackend();
  SyncBackend();
  EXPECT_EQ(o.x11().stats().rasterised, GetParam().rasterised);
  if (GetParam().sent >= 0) {
    EXPECT_EQ(o.x11().stats().sent, GetParam().sent);
  }
}

// An identical frame or a pure move is not rasterised again, and a frame without Flush counts for
// nothing. Two frames in one callback are both rasterised but sent once, giving totals of 3 and 2
// with the first frame. The size and move cases leave sent unchecked.
const SkipCase kSkipCases[] = {
    {"IdenticalFrame", [](Overlay& o) { o.Draw(); }, 1, 1},
    {"OtherColour",
     [](Overlay& o) {
       o.frame.green = 0.5;
       o.Draw();
     },
     2, 2},
    {"OtherRotation",
     [](Overlay& o) {
       o.frame.rotation = 0.01;
       o.Draw();
     },
     2, 2},
    {"OtherSize",
     [](Overlay& o) {
       o.backend->SetBounds(100, 100, 50, 44);
       o.Draw();
     },
     2, -1},
    {"MovedOnly",
     [](Overlay& o) {
       o.backend->SetBounds(120, 130, 44, 44);
       o.Draw();
     },
     1, -1},
    {"NoFlush",
     [](Overlay& o) {
       // This context draws but never calls Flush, so nothing from it is rasterised or sent.
       auto g = o.backend->CreateContext();
       g->SetRGBFillColor(0, 0, 1, 1);
       g->AddRect(platform::CGMakeRect(0, 0, 10, 10));
       g->FillPath();
     },
     1, 1},
    {"TwoFramesInOneCallbackSendOnce",
     [](Overlay& o) {
       o.frame.green = 0.3;
       o.Draw();
       o.frame.green = 0.6;
       o.Draw();
     },
     3, 2},
};

INSTANTIATE_TEST_SUITE_P(Frames, FrameSkipTest, ::testing::ValuesIn(kSkipCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, ExposeRaisesOnePaintAndResendsTheUnchangedFrame) {
  // Half off screen: moving it in uncovers the part the server never had.
  Overlay& o = MakeOverlay(-22, 100, FrameParams{});
  ASSERT_NO_FATAL_FAILURE(WaitShown(o));
  auto before = o.x11().stats();
  int paints = o.paints;
  // Moving to (200, 300) uncovers the left half that was off screen. The test expects exactly one
  // paint, no new rasterising, and one extra send of the stored frame.
  o.backend->SetBounds(200, 300, 44, 44);
  ASSERT_TRUE(PumpUntil([&] { return o.paints > paints; }));
  SyncBackend();
  SyncBackend();
  EXPECT_EQ(o.paints, paints + 1);
  EXPECT_EQ(o.x11().stats().rasterised, before.rasterised);
  EXPECT_EQ(o.x11().stats().sent, before.sent + 1);
  EXPECT_TRUE(ColourNear(Pixel(233, 333), kRed));
  EXPECT_TRUE(ColourNear(Pixel(211, 333), kRed));  // the half that was off screen
}

class ClickThroughTest : public XServerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ClickThroughTest, ClickOnTheHighlightReachesTheWindowBeneathOnlyWhenIgnored) {
  bool ignore = GetParam();
  // The window beneath selects button presses; the disc over it spans 150 to 194.
  xcb_window_t beneath = MakePlainWindow(observer_, root_, 100, 100, 200, 200, XCB_EVENT_MASK_BUTTON_PRESS);
  FrameParams disc;
  disc.shape = Shape::kDisc;
  disc.alpha = 1;
  Overlay& o = MakeOverlay(150, 150, disc, true, ignore);
  ASSERT_NO_FATAL_FAILURE(WaitShown(o));
  ASSERT_TRUE(ColourNear(Pixel(172, 172), kRed));

  // The pointer moves to the disc centre at (172, 172) before the press, so the click lands on the
  // overlay.
  xcb_test_fake_input(observer_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, 172, 172, 0);
  xcb_test_fake_input(observer_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(observer_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  // Events that the input caused reach the observer before this reply.
  Sync(observer_);
  bool clicked = false;
  while (xcb_generic_event_t* ev = xcb_poll_for_event(observer_)) {
    if ((ev->response_type & 0x7f) == XCB_BUTTON_PRESS &&
        reinterpret_cast<xcb_button_press_event_t*>(ev)->event == beneath)
      clicked = true;
    free(ev);
  }
  EXPECT_EQ(clicked, ignore);
}

INSTANTIATE_TEST_SUITE_P(Clicks, ClickThroughTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Ignored" : "Caught"); });

TEST_F(WindowTest, WithoutTransparencyTheWindowIsOpaque) {
  FrameParams target;
  // Transparency is off here, so UsesAlpha must stay false.
  Overlay& o = MakeOverlay(200, 300, target, false);
  ASSERT_NO_FATAL_FAILURE(WaitShown(o));
  EXPECT_FALSE(o.x11().UsesAlpha());
  // Cleared pixels show black: nothing lets the desktop through.
  EXPECT_TRUE(ColourNear(Pixel(202, 302), 0x000000));
  // (233, 333) is on the outer ring: red at half global alpha over black reads 0x800000.
  EXPECT_TRUE(ColourNear(Pixel(233, 333), 0x800000));
}

}  // namespace
}  // namespace x11display
