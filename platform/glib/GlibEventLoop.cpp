#include "platform/glib/GlibEventLoop.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace platform {

namespace {

// Shared between a timer and the GSource that fires it, so that the action
// may stop, restart or destroy its own timer while it runs: the running
// callback holds a reference until it returns.
struct TimerCore {
  std::function<void()> action;
  GSource* source = nullptr;  // armed while non-null
  int periodMs = 0;
  int mode = 0;

  void Stop() {
    if (!source) return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
  }
};

using TimerRef = std::shared_ptr<TimerCore>;

gboolean OnTimerFired(gpointer data) {
  TimerRef core = *static_cast<TimerRef*>(data);
  GSource* self = g_main_current_source();
  if (core->source != self) return G_SOURCE_REMOVE;
  // A single shot is disarmed before its action, so that re-applying the same
  // settings from inside the action arms it again.
  if (core->mode == 1) core->Stop();
  core->action();
  return core->source == self ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void DeleteTimerRef(gpointer data) { delete static_cast<TimerRef*>(data); }

class GlibTimer : public TimerBackend {
 public:
  explicit GlibTimer(std::function<void()> action) : core_(std::make_shared<TimerCore>()) {
    core_->action = std::move(action);
  }
  ~GlibTimer() override { core_->Stop(); }

  void Apply(int periodMs, int mode) override {
    // Below 1 ms a repeating timer would turn into a busy loop.
    periodMs = std::max(periodMs, 1);
    if (mode != 1 && mode != 2) {
      core_->Stop();
      core_->mode = 0;
      return;
    }
    if (core_->source && core_->periodMs == periodMs && core_->mode == mode) return;
    core_->Stop();
    core_->periodMs = periodMs;
    core_->mode = mode;
    GSource* source = g_timeout_source_new(static_cast<guint>(periodMs));
    g_source_set_callback(source, OnTimerFired, new TimerRef(core_), DeleteTimerRef);
    g_source_attach(source, nullptr);
    core_->source = source;
  }

 private:
  TimerRef core_;
};

class GlibEventLoop : public EventLoopService {
 public:
  void Run(const std::function<void()>& open) override {
    quit_ = false;
    loop_ = g_main_loop_new(nullptr, FALSE);
    guint term = g_unix_signal_add(SIGTERM, OnQuitSignal, this);
    guint intr = g_unix_signal_add(SIGINT, OnQuitSignal, this);
    OpenCall call{this, &open};
    GSource* opener = g_idle_source_new();
    g_source_set_priority(opener, G_PRIORITY_HIGH);
    g_source_set_callback(opener, OnOpen, &call, nullptr);
    g_source_attach(opener, nullptr);

    g_main_loop_run(loop_);

    // Quit may come before the opener ran (a signal at start-up); the opener
    // points into this frame, so it must not outlive it.
    g_source_destroy(opener);
    g_source_unref(opener);
    g_source_remove(term);
    g_source_remove(intr);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }

  void Quit() override {
    quit_ = true;
    if (loop_) g_main_loop_quit(loop_);
    g_main_context_wakeup(nullptr);
    if (GMainContext* nested = nested_.load()) g_main_context_wakeup(nested);
  }

  void RunUntil(const std::function<bool()>& done) override {
    // A modal caller pushes a context of its own first; then only what it
    // attached there runs, and timers, the bus and the rest wait for it.
    GMainContext* context = g_main_context_ref_thread_default();
    GMainContext* outer = nested_.exchange(context);
    std::vector<GSource*> signals;
    if (context != g_main_context_default()) {
      for (int signal : {SIGTERM, SIGINT}) {
        GSource* s = g_unix_signal_source_new(signal);
        g_source_set_callback(s, OnQuitSignal, this, nullptr);
        g_source_attach(s, context);
        signals.push_back(s);
      }
    }
    while (!quit_ && !done()) g_main_context_iteration(context, TRUE);
    for (GSource* s : signals) {
      g_source_destroy(s);
      g_source_unref(s);
    }
    nested_.store(outer);
    g_main_context_unref(context);
  }

  double Microseconds() override { return static_cast<double>(g_get_monotonic_time()); }

  std::unique_ptr<TimerBackend> CreateTimer(std::function<void()> action) override {
    return std::make_unique<GlibTimer>(std::move(action));
  }

 private:
  struct OpenCall {
    GlibEventLoop* loop;
    const std::function<void()>* open;
  };

  static gboolean OnOpen(gpointer data) {
    auto* call = static_cast<OpenCall*>(data);
    if (!call->loop->quit_ && *call->open) (*call->open)();
    return G_SOURCE_REMOVE;
  }

  static gboolean OnQuitSignal(gpointer data) {
    static_cast<GlibEventLoop*>(data)->Quit();
    return G_SOURCE_CONTINUE;
  }

  GMainLoop* loop_ = nullptr;
  std::atomic<bool> quit_{false};
  std::atomic<GMainContext*> nested_{nullptr};  // the context a RunUntil iterates
};

}  // namespace

std::shared_ptr<EventLoopService> MakeGlibEventLoop() { return std::make_shared<GlibEventLoop>(); }

}  // namespace platform
