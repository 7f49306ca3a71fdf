// What a user sees of the highlight on a real X server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "shared/Identifiers.h"
#include "tests/integration/AgentHarness.h"

namespace integration {
namespace {

namespace n = tarnello::notification;
constexpr long kGrey = 0x808080;

// Within tol of an expected channel value.
::testing::AssertionResult Near(long pixel, int r, int g, int b, int tol = 8) {
  if (std::abs(Red(pixel) - r) <= tol && std::abs(Green(pixel) - g) <= tol && std::abs(Blue(pixel) - b) <= tol)
    return ::testing::AssertionSuccess();
  char buf[64];
  std::snprintf(buf, sizeof buf, "pixel %06lx, expected about %02x%02x%02x", pixel, r, g, b);
  return ::testing::AssertionFailure() << buf;
}

class HighlightOnScreen : public ::testing::Test {
 protected:
  // Starts the agent with the pointer at (cx, cy); its window is mapped, the
  // fade-in may still run.
  void StartAt(AgentHarness& h, int cx, int cy) {
    ASSERT_TRUE(h.ready());
    h.MovePointerTo(cx, cy);
    h.StartAgent();
    ASSERT_TRUE(h.WaitForWindow(true)) << h.agent().Output();
  }
};

TEST_F(HighlightOnScreen, TheDefaultTargetIsBlendedAtHalfOpacity) {
  AgentHarness h(/*compositor=*/true);
  ASSERT_NO_FATAL_FAILURE(StartAt(h, 400, 300));
  auto w = h.AgentWindow();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->x, 378);
  EXPECT_EQ(w->y, 278);
  EXPECT_EQ(w->width, 44);
  EXPECT_EQ(w->height, 44);
  // Red at 50 % over grey, on both rings, once the fade-in is over; grey in
  // the holes and outside.
  auto blended = [](long p) { return Near(p, 191, 64, 64); };
  EXPECT_TRUE(h.PixelBecomes(411, 311, blended));  // outer ring
  EXPECT_TRUE(h.PixelBecomes(404, 304, blended));  // inner ring
  EXPECT_EQ(h.Pixel(407, 307), kGrey);                // between the rings
  EXPECT_EQ(h.Pixel(402, 302), kGrey);                // inside the inner ring, off the cross
  EXPECT_EQ(h.Pixel(430, 330), kGrey);                // outside the shape
  EXPECT_EQ(h.Pixel(370, 300), kGrey);                // outside the window
}

TEST_F(HighlightOnScreen, WithoutACompositorTheShapeIsCutOut) {
  AgentHarness h(/*compositor=*/false);
  ASSERT_NO_FATAL_FAILURE(StartAt(h, 400, 300));
  EXPECT_TRUE(h.PixelBecomes(411, 311, [](long ring) {
    if (Red(ring) > Green(ring) + 60 && std::abs(Green(ring) - Blue(ring)) < 10) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << std::hex << ring << ", expected a red";
  }));
  EXPECT_EQ(h.Pixel(407, 307), kGrey);
  EXPECT_EQ(h.Pixel(430, 330), kGrey);
}

TEST_F(HighlightOnScreen, TheWindowIsCentredOnThePointerWhereverItGoes) {
  AgentHarness h;
  ASSERT_NO_FATAL_FAILURE(StartAt(h, 640, 512));
  struct Case {
    int x, y;
  };
  for (const Case& c : {Case{500, 400}, Case{0, 0}, Case{1279, 1023}, Case{3, 700}}) {
    h.MovePointerTo(c.x, c.y);
    bool centred = testsupport::WaitUntil(
        [&] {
          auto w = h.AgentWindow();
          return w && w->x == c.x - 22 && w->y == c.y - 22;
        },
        5s);
    auto w = h.AgentWindow();
    EXPECT_TRUE(centred) << c.x << "," << c.y << " window at " << (w ? w->x : -1) << "," << (w ? w->y : -1);
  }
}

TEST_F(HighlightOnScreen, AWindowMappedAfterThePointerRestsGoesBelowTheHighlight) {
  AgentHarness h(/*compositor=*/true);
  ASSERT_NO_FATAL_FAILURE(StartAt(h, 400, 300));
  for (int x : {420, 410, 400}) h.MovePointerTo(x, 300);
  ASSERT_TRUE(testsupport::WaitUntil([&] { auto w = h.AgentWindow(); return w && w->x == 378; }, 5s));
  h.Pump(300ms);  // the pointer rests
  testsupport::Process xev({"xev", "-geometry", "200x200+300+200"}, {{"DISPLAY", h.display()}});
  ASSERT_TRUE(testsupport::WaitUntil([&] { return h.Pixel(320, 220) != kGrey; }, 5s)) << "the window never showed";
  // Red over the new window on the ring, not the window alone.
  long ring = -1;
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        ring = h.Pixel(411, 311);
        return Red(ring) > Green(ring) + 60;
      },
      5s))
      << std::hex << ring;
}

TEST_F(HighlightOnScreen, ClicksReachTheWindowBeneath) {
  AgentHarness h;
  ASSERT_TRUE(h.ready());
  testsupport::Process xev({"stdbuf", "-oL", "xev", "-event", "button", "-geometry", "300x300+250+150"}, {{"DISPLAY", h.display()}});
  ASSERT_TRUE(xev.WaitForOutput("Outer window", 5s));
  ASSERT_NO_FATAL_FAILURE(StartAt(h, 400, 300));
  ASSERT_EQ(h.Xdotool({"click", "1"}), 0);
  EXPECT_TRUE(xev.WaitForOutput("ButtonPress", 5s)) << xev.Output();
  EXPECT_TRUE(xev.WaitForOutput("ButtonRelease", 5s));
  auto w = h.AgentWindow();
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->mapped);
}

TEST_F(HighlightOnScreen, AStoredStatusOffShowsNothingAfterARestart) {
  AgentHarness h;
  ASSERT_TRUE(h.ready());
  auto record = DefaultRecord();
  record["status"] = 1;
  h.StoreSettings(record);
  h.StartAgent();
  ASSERT_TRUE(h.WaitForCount(std::string(n::kHandshake), 1));
  h.Pump(800ms);
  auto w = h.AgentWindow();
  EXPECT_TRUE(!w || !w->mapped);
  EXPECT_TRUE(h.agent().Running());
}

TEST_F(HighlightOnScreen, ASizeOfZeroRunsWithoutErrors) {
  AgentHarness h(/*compositor=*/true);
  ASSERT_TRUE(h.ready());
  auto record = DefaultRecord();
  record["size"] = 0;
  h.StoreSettings(record);
  h.MovePointerTo(300, 300);
  h.StartAgent();
  ASSERT_TRUE(h.WaitForWindow(true)) << h.agent().Output();
  h.MovePointerTo(310, 305);
  h.Pump(1000ms);
  EXPECT_TRUE(h.agent().Running());
  EXPECT_EQ(h.agent().Output(), "");
  auto w = h.AgentWindow();
  ASSERT_TRUE(w);
  EXPECT_GE(w->width, 1);
}

// A size sent by the pane while the highlight shows: once the glide is over
// the window is the new size, centred on the pointer, and nothing of the old
// size is left on screen.
struct ResizeCase {
  const char* name;
  bool compositor;
  int from, to;  // Disc diameters
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class HighlightResize : public HighlightOnScreen, public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(HighlightResize, TheWindowFollowsANewSizeAndNothingOfTheOldStays) {
  const ResizeCase& c = GetParam();
  constexpr int cx = 400, cy = 300;
  AgentHarness h(c.compositor);
  auto record = DefaultRecord();
  record["shape"] = 0;  // Disc
  record["size"] = c.from;
  h.StoreSettings(record);
  ASSERT_NO_FATAL_FAILURE(StartAt(h, cx, cy));
  auto red = [](long p) {
    if (Red(p) > Green(p) + 60 && std::abs(Green(p) - Blue(p)) < 10) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << std::hex << p << ", expected a red";
  };
  auto grey = [](long p) {
    if (p == kGrey) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << std::hex << p << ", expected the grey background";
  };
  ASSERT_TRUE(h.PixelBecomes(cx + 10, cy, red));

  record["size"] = c.to;
  h.Post(std::string(n::kSettings), std::string(tarnello::kAgentBundleIdentifier), record);
  const Geometry wanted{cx - c.to / 2, cy - c.to / 2, c.to, c.to, true};
  bool settled = testsupport::WaitUntil(
      [&] {
        auto w = h.AgentWindow();
        return w && w->x == wanted.x && w->y == wanted.y && w->width == wanted.width && w->height == wanted.height;
      },
      10s);
  auto w = h.AgentWindow();
  ASSERT_TRUE(settled) << "window " << (w ? w->width : -1) << "x" << (w ? w->height : -1) << "+"
                       << (w ? w->x : -1) << "+" << (w ? w->y : -1);

  // 35 px from the pointer lies between the two radii (22 and 50), on every
  // side: painted after growing, the background again after shrinking.
  const int between[][2] = {{35, 0}, {-35, 0}, {0, 35}, {0, -35}, {25, 25}, {-25, -25}};
  for (const auto& d : between)
    EXPECT_TRUE(h.PixelBecomes(cx + d[0], cy + d[1], c.to > c.from ? red : grey)) << d[0] << "," << d[1];
  EXPECT_TRUE(h.PixelBecomes(cx + 10, cy - 10, red));  // inside both
  EXPECT_TRUE(h.PixelBecomes(cx + 60, cy + 60, grey));  // outside both
  EXPECT_TRUE(h.PixelBecomes(cx - 45, cy + 45, grey));  // the larger window's corner, off the disc
  EXPECT_EQ(h.agent().Output(), "");
}

const ResizeCase kResizes[] = {
    {"GrowComposited", true, 44, 100},
    {"ShrinkComposited", true, 100, 44},
    {"GrowShaped", false, 44, 100},
    {"ShrinkShaped", false, 100, 44},
};

INSTANTIATE_TEST_SUITE_P(Sizes, HighlightResize, ::testing::ValuesIn(kResizes),
                         [](const auto& info) { return std::string(info.param.name); });

// Resident memory of a process in kB, from /proc.
long ResidentKb(pid_t pid) {
  std::string status = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/status");
  auto at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// A stored size is kept as it is, but the window only covers what the screen
// can show, centred on the pointer, and the agent stays small.
TEST_F(HighlightOnScreen, AHugeSizeGivesABoundedWindowCentredOnThePointer) {
  for (int size : {100000, std::numeric_limits<int32_t>::max()}) {
    AgentHarness h(/*compositor=*/true);
    auto record = DefaultRecord();
    record["size"] = size;
    h.StoreSettings(record);
    ASSERT_NO_FATAL_FAILURE(StartAt(h, 400, 300)) << size;
    auto w = h.AgentWindow();
    ASSERT_TRUE(w) << size;
    // Twice the 1280x1024 screen, its middle within half a pixel of the pointer.
    EXPECT_EQ(w->width, 2560) << size;
    EXPECT_EQ(w->height, 2048) << size;
    EXPECT_NEAR(w->x + 1280, 400, 1) << size;
    EXPECT_NEAR(w->y + 1024, 300, 1) << size;
    h.MovePointerTo(410, 305);
    h.Pump(500ms);
    ASSERT_TRUE(h.agent().Running()) << h.agent().Output();
    long kb = ResidentKb(h.agent().pid());
    EXPECT_LT(kb, 64 * 1024) << size;
    auto stored = h.StoredSettings();
    ASSERT_TRUE(stored) << size;
    EXPECT_EQ(stored->at("size"), platform::Value(size));
  }
}

}  // namespace
}  // namespace integration
