// One frame of each shape at 44 and 512 px through the real GraphicsContext
// into an overlay window on a private Xvfb (no compositor, so the frame is
// also cut into a shape: the costlier path). The frame turns a little each
// time so that it is never skipped as unchanged; BM_UnchangedFrame measures
// the skip, BM_MoveWithUnchangedFrame a pointer move.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdio>
#include <memory>

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Window.h"
#include "tests/backends/x11display/Shapes.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace x11display;

struct Sink : platform::WindowEventSink {
  void OnPaint() override {}
};

struct Server {
  testsupport::Xvfb xvfb;
  std::shared_ptr<platform::x11::Connection> conn;
  std::shared_ptr<platform::WindowService> windows;
  Server() {
    std::string error;
    if (xvfb.ok()) conn = platform::x11::Connection::Open(xvfb.display().c_str(), &error);
    if (conn) windows = platform::x11::MakeX11WindowService(conn);
  }
};

Server& TheServer() {
  static Server server;
  return server;
}

void Pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

struct Window {
  Sink sink;
  std::unique_ptr<platform::WindowBackend> backend;
  explicit Window(int size) {
    platform::WindowLayout layout;
    layout.width = layout.height = size;
    backend = TheServer().windows->CreateWindow(layout, &sink);
    backend->MakeTransparent();
    backend->SetIgnoreClicks(true);
    backend->SetHasNoShadow(true);
    backend->SetBounds(100, 100, size, size);
    backend->Show();
    auto& x11 = static_cast<platform::x11::X11WindowBackend&>(*backend);
    FrameParams p;
    p.width = p.height = size;
    DrawFrame(*backend->CreateContext(), p);
    for (int i = 0; i < 500 && x11.stats().sent == 0; ++i) {
      Pump();
      g_usleep(2000);
    }
  }
};

void BM_Frame(benchmark::State& state) {
  if (!TheServer().windows) {
    state.SkipWithError("X11: no private Xvfb");
    return;
  }
  int size = static_cast<int>(state.range(1));
  Window w(size);
  FrameParams p;
  p.width = p.height = size;
  p.shape = static_cast<Shape>(state.range(0));
  state.SetLabel(ShapeName(p.shape));
  int i = 0;
  for (auto _ : state) {
    p.rotation = 1e-4 * (++i % 1000);
    DrawFrame(*w.backend->CreateContext(), p);
    Pump();  // the flush hook uploads it
  }
}

void BM_UnchangedFrame(benchmark::State& state) {
  if (!TheServer().windows) {
    state.SkipWithError("X11: no private Xvfb");
    return;
  }
  int size = static_cast<int>(state.range(0));
  Window w(size);
  FrameParams p;
  p.width = p.height = size;
  for (auto _ : state) {
    DrawFrame(*w.backend->CreateContext(), p);
    Pump();
  }
}

// A pointer move while the animation is idle: the window moves and the agent
// redraws the same frame.
void BM_MoveWithUnchangedFrame(benchmark::State& state) {
  if (!TheServer().windows) {
    state.SkipWithError("X11: no private Xvfb");
    return;
  }
  Window w(44);
  FrameParams p;
  int i = 0;
  for (auto _ : state) {
    ++i;
    w.backend->SetBounds(100 + i % 400, 100 + i % 300, 44, 44);
    DrawFrame(*w.backend->CreateContext(), p);
    Pump();
  }
}

void Shapes(benchmark::internal::Benchmark* b) {
  for (int size : {44, 512})
    for (int shape = 0; shape < 5; ++shape) b->Args({shape, size});
}

BENCHMARK(BM_Frame)->Apply(Shapes)->MinTime(0.2);
BENCHMARK(BM_UnchangedFrame)->Arg(44)->Arg(512)->MinTime(0.2);
BENCHMARK(BM_MoveWithUnchangedFrame)->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
