/*
 * Tests the GLib event loop service: Run with its open callback and Quit, nested RunUntil loops,
 * timers made by CreateTimer, and Microseconds. Every test runs the loop through RunGuarded, which
 * arms a 10 s GLib timeout; if the code under test never ends the loop, the timeout quits it and
 * sets timedOut. Timers are driven with Apply(period, mode), using the three modes below. Most
 * timing tests add a probe timer that quits after a fixed number of ticks, so that stray fires
 * have time to show before the counts are checked.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>

#include "platform/glib/GlibEventLoop.h"

namespace {

using platform::TimerBackend;

// The modes Apply takes, as the tests use them: kOff stops the timer, kSingle fires once,
// kMultiple repeats.
constexpr int kOff = 0, kSingle = 1, kMultiple = 2;

class GlibEventLoopTest : public ::testing::Test {
 protected:
  // Runs the loop with open; a watchdog of its own (not the timers under test)
  // ends a loop that would otherwise never stop.
  void RunGuarded(const std::function<void()>& open) {
    // A plain GLib timeout of 10 s, separate from any timer the service creates.
    guint watchdog = g_timeout_add_seconds(10, OnWatchdog, this);
    loop->Run(open);
    // A watchdog that fired returned G_SOURCE_REMOVE and is already gone, so only a live one is
    // removed.
    if (!timedOut) g_source_remove(watchdog);
  }

  static gboolean OnWatchdog(gpointer data) {
    auto* self = static_cast<GlibEventLoopTest*>(data);
    self->timedOut = true;
    // Quits the run that went on too long; the test then fails on timedOut.
    self->loop->Quit();
    return G_SOURCE_REMOVE;
  }

  // Each test gets its own loop service.
  std::shared_ptr<platform::EventLoopService> loop = platform::MakeGlibEventLoop();
  bool timedOut = false;
};

TEST_F(GlibEventLoopTest, RunCallsOpenOnceInsideTheLoopAndQuitEndsIt) {
  int opens = 0;
  int depthAtOpen = 0;
  RunGuarded([&] {
    ++opens;
    // g_main_depth is above 0 only while GLib is dispatching a source.
    depthAtOpen = g_main_depth();
    loop->Quit();
  });
  EXPECT_FALSE(timedOut);
  // open ran exactly once, and Quit ended Run before the watchdog did.
  EXPECT_EQ(opens, 1);
  EXPECT_GT(depthAtOpen, 0) << "open must run from a dispatch of the loop";

  // A second Run starts afresh after the first one's Quit.
  RunGuarded([&] {
    ++opens;
    loop->Quit();
  });
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(opens, 2);
}

class GlibEventLoopSignalTest : public GlibEventLoopTest, public ::testing::WithParamInterface<int> {};

TEST_P(GlibEventLoopSignalTest, SignalEndsRun) {
  // The process signals itself from inside the loop. The test passes only if Run returns before
  // the watchdog, instead of the signal ending the process.
  RunGuarded([] { kill(getpid(), GetParam()); });
  EXPECT_FALSE(timedOut);
}

// Names the two instances after their signal.
INSTANTIATE_TEST_SUITE_P(QuitSignals, GlibEventLoopSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

TEST_F(GlibEventLoopTest, RepeatingTimerKeepsFiring) {
  int fires = 0;
  std::unique_ptr<TimerBackend> timer = loop->CreateTimer([&] {
    // Quits on the fifth fire.
    if (++fires == 5) loop->Quit();
  });
  RunGuarded([&] { timer->Apply(1, kMultiple); });
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(fires, 5);
}

// A probe timer ticks while the timer under test is set up; the run ends
// after enough probe ticks that a stray fire would have been counted.
struct StopCase {
  const char* name;
  int mode;
  int stopAfter;  // the action applies mode 0 after this many fires (0: never)
  int expectedFires;
};

class GlibTimerStopTest : public GlibEventLoopTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(GlibTimerStopTest, FiresTheExpectedNumberOfTimes) {
  const StopCase& c = GetParam();
  int fires = 0, ticks = 0;
  std::unique_ptr<TimerBackend> timer;
  timer = loop->CreateTimer([&] {
    // A stopAfter of 0 never equals fires after the increment, so in those cases the action never
    // stops the timer.
    if (++fires == c.stopAfter) timer->Apply(1, kOff);
  });
  std::unique_ptr<TimerBackend> probe = loop->CreateTimer([&] {
    // Forty probe ticks at period 2 leave room for stray fires of the period-1 timer under test.
    if (++ticks == 40) loop->Quit();
  });
  RunGuarded([&] {
    timer->Apply(1, c.mode);
    probe->Apply(2, kMultiple);
  });
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(fires, c.expectedFires);
}

// A single shot fires once; a repeating timer set to mode 0 on its third fire stops at 3; a timer
// set to mode 0 before starting never fires.
INSTANTIATE_TEST_SUITE_P(Modes, GlibTimerStopTest,
                         ::testing::Values(StopCase{"SingleFiresOnce", kSingle, 0, 1},
                                           StopCase{"ModeZeroFromTheActionStopsRepeating", kMultiple, 3, 3},
                                           StopCase{"ModeZeroBeforeStartNeverFires", kOff, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GlibEventLoopTest, ModeZeroStopsAPendingSingleShot) {
  int fires = 0, ticks = 0;
  std::unique_ptr<TimerBackend> timer = loop->CreateTimer([&] { ++fires; });
  std::unique_ptr<TimerBackend> probe = loop->CreateTimer([&] {
    if (++ticks == 30) loop->Quit();
  });
  RunGuarded([&] {
    timer->Apply(5, kSingle);
    // Disarmed before the loop ever reaches it; the 30 probe ticks then pass without a fire.
    timer->Apply(5, kOff);
    probe->Apply(2, kMultiple);
  });
  EXPECT_EQ(fires, 0);
}

TEST_F(GlibEventLoopTest, ReapplyingTheSameSettingsKeepsTheRhythm) {
  // The fast timer re-applies the slow timer's settings far more often than
  // its period: were that a restart, the slow timer would never fire.
  int slowFires = 0;
  std::unique_ptr<TimerBackend> slow = loop->CreateTimer([&] {
    if (++slowFires == 3) loop->Quit();
  });
  // fast runs at period 2 and re-applies slow's period of 40 each time, about twenty times per
  // slow period.
  std::unique_ptr<TimerBackend> fast = loop->CreateTimer([&] { slow->Apply(40, kMultiple); });
  RunGuarded([&] {
    slow->Apply(40, kMultiple);
    fast->Apply(2, kMultiple);
  });
  EXPECT_FALSE(timedOut) << "re-applying the same period and mode restarted the timer";
  EXPECT_EQ(slowFires, 3);
}

TEST_F(GlibEventLoopTest, ChangedPeriodRestartsTheTimer) {
  int fires = 0;
  std::unique_ptr<TimerBackend> timer = loop->CreateTimer([&] {
    ++fires;
    loop->Quit();
  });
  RunGuarded([&] {
    // The second Apply changes the period and must replace the first; the timer only fires before
    // the watchdog on the short one.
    timer->Apply(60 * 60 * 1000, kMultiple);
    timer->Apply(1, kMultiple);
  });
  EXPECT_FALSE(timedOut) << "the new, shorter period was not taken";
  EXPECT_EQ(fires, 1);
}

TEST_F(GlibEventLoopTest, SingleShotReArmedFromItsOwnAction) {
  int fires = 0;
  std::unique_ptr<TimerBackend> timer;
  timer = loop->CreateTimer([&] {
    if (++fires == 4)
      loop->Quit();
    else
      timer->Apply(1, kSingle);  // same settings: must arm it again after a single fire
  });
  // Four fires, each re-armed from within the previous one.
  RunGuarded([&] { timer->Apply(1, kSingle); });
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(fires, 4);
}

TEST_F(GlibEventLoopTest, TimerDestroyedInsideItsOwnActionStopsSafely) {
  int fires = 0, otherFires = 0, ticks = 0;
  std::unique_ptr<TimerBackend> timer, other;
  timer = loop->CreateTimer([&] {
    ++fires;
    timer.reset();  // itself, mid-callback
    other.reset();  // and another one that is due as well
  });
  other = loop->CreateTimer([&] { ++otherFires; });
  std::unique_ptr<TimerBackend> probe = loop->CreateTimer([&] {
    if (++ticks == 30) loop->Quit();
  });
  RunGuarded([&] {
    // Attached first and due first, so it runs before the other one.
    timer->Apply(1, kMultiple);
    // Period 3, so it is due after timer, whose action resets both.
    other->Apply(3, kMultiple);
    probe->Apply(2, kMultiple);
  });
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(fires, 1);
  EXPECT_EQ(timer, nullptr);
  // other was destroyed before its due time and never ran.
  EXPECT_EQ(otherFires, 0);
}

TEST_F(GlibEventLoopTest, NonPositivePeriodStillFires) {
  // A zero and a negative period must still give a repeating timer that fires.
  for (int period : {0, -20}) {
    int fires = 0;
    std::unique_ptr<TimerBackend> timer = loop->CreateTimer([&] {
      if (++fires == 3) loop->Quit();
    });
    RunGuarded([&] { timer->Apply(period, kMultiple); });
    EXPECT_FALSE(timedOut) << "period " << period;
    EXPECT_EQ(fires, 3) << "period " << period;
  }
}

TEST_F(GlibEventLoopTest, RunUntilReturnsWhenDoneAndTheOuterLoopGoesOn) {
  bool done = false;
  int ticks = 0;
  bool returned = false, outerRanAfter = false;
  // Tick 3 sets done, which ends RunUntil; returned is then set, so tick 4 sees it and quits the
  // outer loop, leaving ticks at 4.
  std::unique_ptr<TimerBackend> timer = loop->CreateTimer([&] {
    ++ticks;
    if (ticks == 3) done = true;
    if (returned) {
      outerRanAfter = true;
      loop->Quit();
    }
  });
  RunGuarded([&] {
    timer->Apply(1, kMultiple);
    // A nested loop inside open; the same timer keeps ticking in it.
    loop->RunUntil([&] { return done; });
    returned = true;
  });
  EXPECT_FALSE(timedOut);
  EXPECT_TRUE(returned);
  EXPECT_EQ(ticks, 4);
  EXPECT_TRUE(outerRanAfter);
}

TEST_F(GlibEventLoopTest, RunUntilAlreadyDoneDoesNotBlock) {
  bool returned = false;
  RunGuarded([&] {
    // The condition already holds, so RunUntil must return without waiting for any event.
    loop->RunUntil([] { return true; });
    returned = true;
    loop->Quit();
  });
  EXPECT_FALSE(timedOut);
  EXPECT_TRUE(returned);
}

TEST_F(GlibEventLoopTest, QuitInsideRunUntilEndsBothLoops) {
  int afterNested = 0;
  // Quits from inside the nested RunUntil.
  std::unique_ptr<TimerBackend> timer = loop->CreateTimer([&] { loop->Quit(); });
  RunGuarded([&] {
    timer->Apply(1, kSingle);
    loop->RunUntil([] { return false; });
    // The code after RunUntil still runs once, and then the outer Run ends too.
    ++afterNested;
  });
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(afterNested, 1);
}

// A modal caller's own context: only its sources run until RunUntil returns,
// and the outer timers go on afterwards.
TEST_F(GlibEventLoopTest, RunUntilOnAPushedContextLetsNothingElseIn) {
  // outerTicksDuringModal stays -1 until the modal part is over, which keeps the outer timer from
  // quitting early.
  int outerTicks = 0, outerTicksDuringModal = -1, modalTicks = 0;
  std::unique_ptr<TimerBackend> outer = loop->CreateTimer([&] {
    ++outerTicks;
    if (outerTicksDuringModal >= 0 && outerTicks > outerTicksDuringModal) loop->Quit();
  });
  RunGuarded([&] {
    outer->Apply(1, kMultiple);
    GMainContext* modal = g_main_context_new();
    // Makes modal the thread default context, which RunUntil is expected to iterate instead of the
    // outer one.
    g_main_context_push_thread_default(modal);
    // A period-2 source on the modal context that counts to 20 and then removes itself.
    GSource* tick = g_timeout_source_new(2);
    g_source_set_callback(
        tick, [](gpointer n) -> gboolean { return ++*static_cast<int*>(n) < 20 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; },
        &modalTicks, nullptr);
    g_source_attach(tick, modal);
    const int before = outerTicks;
    loop->RunUntil([&] { return modalTicks >= 20; });
    // No outer tick may happen while the modal context is being run.
    EXPECT_EQ(outerTicks, before) << "an outer timer ran inside the modal loop";
    outerTicksDuringModal = outerTicks;
    g_source_destroy(tick);
    g_source_unref(tick);
    // Undone in reverse order: pop the pushed context, then drop the reference from
    // g_main_context_new.
    g_main_context_pop_thread_default(modal);
    g_main_context_unref(modal);
  });
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(modalTicks, 20);
  EXPECT_GT(outerTicks, outerTicksDuringModal) << "the outer timer did not go on";
}

TEST_F(GlibEventLoopTest, MicrosecondsIsMonotonic) {
  double a = loop->Microseconds();
  g_usleep(1000);
  double b = loop->Microseconds();
  // g_usleep(1000) sleeps at least 1000 µs, so a microsecond clock must advance by at least 1000.
  EXPECT_GE(b - a, 1000.0) << "not in microseconds";
}

}  // namespace
