// The overlay window follows the highlight's size while it shows, tick by tick
// as the size glides, and is left alone otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/unit/AgentFixture.h"

namespace agenttest {
namespace {

using namespace DisplayModule;

// Written over the fake window's bounds: still there after a tick means the
// tick did not touch the geometry.
constexpr int kUntouched = -99999;

struct Bounds {
  int left, top, width, height;
  bool operator==(const Bounds&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Bounds& b) {
  return os << b.width << "x" << b.height << "+" << b.left << "+" << b.top;
}

Bounds Of(const fakes::FakeWindow* w) { return {w->left, w->top, w->width, w->height}; }

// Centred on the pointer, halves rounded away from zero, worked out here
// independently of the agent.
Bounds Centred(int x, int y, int width, int height) {
  return {static_cast<int>(std::lround(x - width / 2.0)), static_cast<int>(std::lround(y - height / 2.0)), width,
          height};
}

class SizeGlide : public AgentTest {
 protected:
  // Shown at (x, y) with the stored size, everything settled and the pointer at rest.
  void StartSettledAt(int x, int y, int size) {
    p.input->x = x;
    p.input->y = y;
    platform::Dictionary stored = DefaultRecord();
    stored["size"] = size;
    Start(stored);
    TickUntilIdle();
    p.loop->Advance(1'000'000);
    DisplayUpdateTimer->Shove();
    TickUntilIdle();
    ASSERT_EQ(DisplayState, Shown);
    ASSERT_FALSE(TimerRunning());
  }
  void MarkUntouched() {
    fakes::FakeWindow* w = Window();
    w->left = w->top = w->width = w->height = kUntouched;
  }
  bool Untouched() const { return Of(Window()) == Bounds{kUntouched, kUntouched, kUntouched, kUntouched}; }
  // The bounds the agent's window last handed its backend.
  static Bounds Sent() {
    return {TarnelloDisplay->Left(), TarnelloDisplay->Top(), TarnelloDisplay->Width(), TarnelloDisplay->Height()};
  }

  // Ticks until the timer stops, checking after each tick that a tick that
  // changed the size fitted and centred the window and any other left it
  // alone. Returns the ticks that resized.
  int GlideChecked(int x, int y) {
    int resizes = 0;
    for (int tick = 0; TimerRunning(); ++tick) {
      if (tick == 500) {
        ADD_FAILURE() << "the glide never ended";
        break;
      }
      const int width = CurrentWidth, height = CurrentHeight;
      MarkUntouched();
      Tick();
      if (CurrentWidth != width || CurrentHeight != height) {
        ++resizes;
        EXPECT_EQ(Of(Window()), Centred(x, y, CurrentWidth, CurrentHeight)) << "tick " << tick;
      } else {
        EXPECT_TRUE(Untouched()) << "tick " << tick << ": " << Of(Window());
      }
    }
    return resizes;
  }
};

struct GlideCase {
  const char* name;
  int x, y;             // the pointer, at rest
  int from;             // the stored size at start-up
  int width, height;    // the new setting
  int opacity = 50;     // the stored one unless it changes along
};

void PrintTo(const GlideCase& c, std::ostream* os) { *os << c.name; }

class SizeGlideTest : public SizeGlide, public ::testing::WithParamInterface<GlideCase> {};

TEST_P(SizeGlideTest, EachTickThatChangesTheSizeFitsAndCentresTheWindow) {
  const GlideCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartSettledAt(c.x, c.y, c.from));
  ASSERT_EQ(Of(Window()), Centred(c.x, c.y, c.from, c.from));
  SettingsModule::PointerWidth = c.width;
  SettingsModule::PointerHeight = c.height;
  SettingsModule::PointerOpacity = c.opacity;
  DisplayUpdateTimer->Shove();
  EXPECT_GT(GlideChecked(c.x, c.y), 0);
  EXPECT_EQ(CurrentWidth, c.width);
  EXPECT_EQ(CurrentHeight, c.height);
  const Bounds settled = Centred(c.x, c.y, c.width, c.height);
  EXPECT_EQ(Sent(), settled);

  // A window made afresh at this size sits exactly where the glide left it.
  TurnOffDisplay();
  TickUntilIdle();
  ASSERT_EQ(DisplayState, Hidden);
  TurnOnDisplay();
  EXPECT_EQ(Of(Window()), settled);
}

const GlideCase kGlides[] = {
    {"Grow", 300, 200, 44, 100, 100},
    {"Shrink", 300, 200, 100, 44, 44},
    {"OddSizesRoundHalvesAwayFromZero", 300, 200, 44, 47, 47},
    {"NegativePointer", -100, -50, 45, 101, 101},
    {"WidthOnly", 640, 512, 44, 90, 44},
    {"HeightOnly", 640, 512, 44, 44, 7},
    {"DownToZero", 10, 10, 44, 0, 0},
    // The size lands in one tick, the fade goes on: the ticks after it leave
    // the window alone.
    {"ShortGlideInALongerFade", 300, 200, 44, 45, 45, 100},
};

INSTANTIATE_TEST_SUITE_P(Sizes, SizeGlideTest, ::testing::ValuesIn(kGlides),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SizeGlide, ASettingsMessageWhileShownResizesFromTheNextTick) {
  ASSERT_NO_FATAL_FAILURE(StartSettledAt(300, 200, 44));
  platform::Dictionary d = DefaultRecord();
  d["size"] = 100;
  SendSettings(d);
  // The message itself changes no geometry; the glide does.
  EXPECT_EQ(Of(Window()), Centred(300, 200, 44, 44));
  MarkUntouched();
  Tick();
  EXPECT_EQ(CurrentWidth, 50);
  EXPECT_EQ(Of(Window()), Centred(300, 200, 50, 50));
  GlideChecked(300, 200);
  EXPECT_EQ(CurrentWidth, 100);
}

TEST_F(SizeGlide, AtRestTheGeometryIsLeftAlone) {
  ASSERT_NO_FATAL_FAILURE(StartSettledAt(300, 200, 44));
  // Everything but the size animates; the timer runs all the while.
  SettingsModule::PointerOpacity = 90;
  SettingsModule::PointerSolidColor = 0x00FF00;
  SettingsModule::PointerRotation = 90;
  SettingsModule::PointerShape = Disc;
  SettingsModule::PointerPulsation = Fast;
  DisplayUpdateTimer->Shove();
  MarkUntouched();
  int frames = Window()->frames;
  Tick(60);
  EXPECT_TRUE(TimerRunning());
  EXPECT_GT(Window()->frames, frames + 50);  // drawn on every tick
  EXPECT_TRUE(Untouched()) << Of(Window());
  EXPECT_EQ(CurrentWidth, 44);
}

TEST_F(SizeGlide, WhileHiddenNothingHappens) {
  ASSERT_NO_FATAL_FAILURE(StartSettledAt(300, 200, 44));
  TurnOffDisplay();
  TickUntilIdle();
  ASSERT_EQ(DisplayState, Hidden);
  MarkUntouched();
  platform::Dictionary d = DefaultRecord();
  d["status"] = tarnello::kStatusOff;
  d["size"] = 100;
  SendSettings(d);
  Tick(20);
  EXPECT_FALSE(TimerRunning());
  EXPECT_EQ(CurrentWidth, 44);
  EXPECT_TRUE(Untouched()) << Of(Window());
  EXPECT_EQ(p.windows->created, 1);
}

TEST_F(SizeGlide, ASizeChangedWhileHiddenGlidesAfterSwitchOn) {
  ASSERT_NO_FATAL_FAILURE(StartSettledAt(300, 200, 44));
  TurnOffDisplay();
  TickUntilIdle();
  SettingsModule::PointerWidth = SettingsModule::PointerHeight = 100;
  DisplayUpdateTimer->Shove();
  ASSERT_FALSE(TimerRunning());
  TurnOnDisplay();
  // Made at the size the highlight still has, then it follows the glide.
  EXPECT_EQ(Of(Window()), Centred(300, 200, 44, 44));
  EXPECT_GT(GlideChecked(300, 200), 0);
  EXPECT_EQ(CurrentWidth, 100);
  EXPECT_EQ(DisplayState, Shown);
}

TEST_F(SizeGlide, AFadingOutWindowFollowsUntilItCloses) {
  ASSERT_NO_FATAL_FAILURE(StartSettledAt(300, 200, 44));
  TurnOffDisplay();
  SettingsModule::PointerWidth = SettingsModule::PointerHeight = 100;
  DisplayUpdateTimer->Shove();
  MarkUntouched();
  Tick();
  EXPECT_EQ(DisplayState, FadingOut);
  EXPECT_EQ(Of(Window()), Centred(300, 200, CurrentWidth, CurrentHeight));
  TickUntilIdle();
  EXPECT_EQ(DisplayState, Hidden);
  EXPECT_TRUE(Window()->closed);
  // The glide stops with the display, short of the setting.
  EXPECT_LT(CurrentWidth, 100);
}

TEST_F(SizeGlide, APointerReportDuringTheGlideCentresWithTheSizeReached) {
  ASSERT_NO_FATAL_FAILURE(StartSettledAt(300, 200, 44));
  SettingsModule::PointerWidth = SettingsModule::PointerHeight = 101;
  DisplayUpdateTimer->Shove();
  Tick(3);
  SetCursorPos(500, 400);
  EXPECT_EQ(Of(Window()), Centred(500, 400, CurrentWidth, CurrentHeight));
  GlideChecked(500, 400);
  SetCursorPos(501, 400);
  EXPECT_EQ(Of(Window()), Centred(501, 400, 101, 101));
}

}  // namespace
}  // namespace agenttest
