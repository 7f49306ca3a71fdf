// The animation tick, Shove and taking a Settings message over, against fakes.
#include <benchmark/benchmark.h>

#include "agent/display/DisplayModule.h"
#include "agent/display/DisplayUpdateTimerClass.h"
#include "agent/main/App.h"
#include "agent/main/MainModule.h"
#include "agent/main/TarnelloNotificationCenterClass.h"
#include "agent/settings/SettingsModule.h"
#include "shared/Identifiers.h"
#include "tests/fakes/FakePlatform.h"

namespace {

// Sets the fake pointer position before InitializeAgent so the agent starts with it; the
// destructor releases the modules so the next benchmark can initialise again.
struct Agent {
  fakes::FakePlatform platform;
  Agent() {
    platform.input->x = 300;
    platform.input->y = 200;
    MainModule::InitializeAgent();
  }
  ~Agent() {
    App app;
    ReleaseModules(app);
    // Back to program-start values for the next benchmark.
    MainModule::StatusToggleHotkeyInUse = false;
    DisplayModule::CurrentShapeOpacities = std::make_shared<DisplayModule::ShapeOpacities>();
  }
};

void BM_Tick(benchmark::State& state) {
  Agent agent;
  // Set after construction, so each tick runs with these values and not with the ones
  // InitializeAgent loaded.
  SettingsModule::PointerPulsation = 2;
  SettingsModule::PointerSpin = 3;
  auto* window = agent.platform.windows->last();
  for (auto _ : state) {
    DisplayModule::DisplayUpdateTimer->Event_Action();
    // Clearing the fake window's recorded operations keeps the list from growing across
    // iterations.
    window->ops.clear();
  }
}
BENCHMARK(BM_Tick);

void BM_Shove(benchmark::State& state) {
  Agent agent;
  for (auto _ : state) DisplayModule::DisplayUpdateTimer->Shove();
}
BENCHMARK(BM_Shove);

void BM_TakeSettingsOver(benchmark::State& state) {
  Agent agent;
  auto record = fakes::DefaultSettingsRecord();
  const std::string name(tarnello::notification::kSettings);
  const std::string object(tarnello::kAgentBundleIdentifier);
  // Each iteration goes through the name dispatch and converts and applies the whole default
  // record.
  for (auto _ : state) MainModule::TarnelloNotificationCenter->Event_Received(name, object, record);
}
BENCHMARK(BM_TakeSettingsOver);

}  // namespace
