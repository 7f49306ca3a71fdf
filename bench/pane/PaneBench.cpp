// The settings form's two operations on the UI thread, with the real widgets
// (offscreen), the real defaults over a temporary home and the real D-Bus
// notifications on a private bus; and the time from a control's change to the
// agent having taken the settings over.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <QApplication>
#include <QSlider>
#include <chrono>

#include "pane/TarnelloPref.h"
#include "platform/core/Service.h"
#include "platform/glib/GlibNotifications.h"
#include "platform/kit/Runtime.h"
#include "platform/plist/PlistDesktop.h"
#include "platform/plist/PlistUserDefaults.h"
#include "platform/qt/QtImage.h"
#include "platform/qt/QtInterface.h"
#include "shared/Identifiers.h"
#include "tests/support/TestSupport.h"

void RegisterTarnelloPrefPaneClasses();

namespace {

const std::string kPane = TARNELLO_PANE_BUNDLE;

struct Pane {
  testsupport::TempDir home;
  testsupport::SessionBus bus;
  std::shared_ptr<platform::UserDefaultsService> defaults;
  std::shared_ptr<platform::GlibNotificationService> notifications;
  std::unique_ptr<platform::NSObject> object;
  TarnelloPref* pane = nullptr;
  std::unique_ptr<platform::qt::LoadedInterface> ui;

  Pane() {
    std::string error;
    notifications = platform::GlibNotificationService::Connect(&error, bus.address());
    platform::Service<platform::NotificationService>::Install(notifications);
    defaults = platform::MakePlistUserDefaults(home.path());
    platform::Service<platform::UserDefaultsService>::Install(defaults);
    platform::Service<platform::DesktopService>::Install(platform::MakePlistDesktop(home.path(), [](auto&) {
      return true;  // the benchmark starts no agent through the pane
    }));
    platform::Service<platform::ImageService>::Install(platform::qt::MakeQtImageService());
    platform::runtime::SetLoadingBundle(kPane);
    RegisterTarnelloPrefPaneClasses();
    const auto* cls = platform::runtime::LookUpClass("TarnelloPref");
    object = cls->create();
    pane = static_cast<TarnelloPref*>(object.get());
    pane->initWithBundle(std::make_shared<platform::NSBundle>(kPane));
    ui = platform::qt::LoadInterface(kPane + "/Contents/Resources/TarnelloPref.ui", kPane + "/Contents/Resources",
                                     *cls, object.get(), &error);
    pane->mainViewDidLoad();
  }
  ~Pane() {
    object.reset();
    ui.reset();
  }
};

Pane* thePane = nullptr;

void BM_SetSettings(benchmark::State& state) {
  int value = 0;
  for (auto _ : state) {
    thePane->pane->appearanceOpacitySlider->setIntValue(value++ % 100);
    thePane->pane->setSettings(nullptr);
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}
BENCHMARK(BM_SetSettings);

void BM_LoadSettings(benchmark::State& state) {
  for (auto _ : state) thePane->pane->loadSettings();
}
BENCHMARK(BM_LoadSettings);

// The store's own write, which the defaults make on the loop after a change.
void BM_DomainWrite(benchmark::State& state) {
  for (auto _ : state) {
    thePane->pane->setSettings(nullptr);
    thePane->defaults->Synchronize();
  }
}
BENCHMARK(BM_DomainWrite)->Unit(benchmark::kMillisecond);

// A slider moved by the user until the agent has taken the settings over: the
// agent handles messages in order, so its answer to a Handshake posted right
// after the Settings marks the take-over.
void BM_ChangeToAgent(benchmark::State& state) {
  testsupport::Xvfb xvfb;
  testsupport::Process agent({testsupport::AgentPath()}, {{"DISPLAY", xvfb.display()},
                                                         {"HOME", thePane->home.path()},
                                                         {"DBUS_SESSION_BUS_ADDRESS", thePane->bus.address()}});
  int answers = 0;
  platform::NSObject watcher;
  auto& center = platform::NSDistributedNotificationCenter::defaultCenter();
  center.addObserver(&watcher, [&](const platform::NSNotification&) { ++answers; },
                     std::string(tarnello::notification::kHandshake), std::string(tarnello::kPrefPaneBundleIdentifier));
  auto waitFor = [&](int n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answers < n && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    return answers >= n;
  };
  // The agent is up once it answers.
  center.postNotificationName(std::string(tarnello::notification::kHandshake),
                              std::string(tarnello::kAgentBundleIdentifier));
  if (!waitFor(1)) {
    state.SkipWithError("the agent did not answer");
    return;
  }
  auto* slider = thePane->ui->mainView()->findChild<QSlider*>("appearanceSizeSlider");
  int value = 40;
  for (auto _ : state) {
    int before = answers;
    slider->setValue(value = value == 40 ? 60 : 40);  // a user's change: sends setSettings
    center.postNotificationName(std::string(tarnello::notification::kHandshake),
                                std::string(tarnello::kAgentBundleIdentifier));
    if (!waitFor(before + 1)) state.SkipWithError("no answer");
  }
  center.removeObserver(&watcher);
}
BENCHMARK(BM_ChangeToAgent)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  {
    Pane pane;
    thePane = &pane;
    benchmark::RunSpecifiedBenchmarks();
    thePane = nullptr;
  }
  benchmark::Shutdown();
  return 0;
}
