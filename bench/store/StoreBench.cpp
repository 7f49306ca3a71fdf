// Login items of many entries, as a binary file sharing one entry: the cost of
// reading them and of the pane putting the agent in front (read, write, read
// back, autostart mirror), which the window waits for before it appears. And
// what another process keeping the preferences folder locked costs the
// window's reads and the agent's hot-key store.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pane/TarnelloPref.h"
#include "platform/core/Service.h"
#include "platform/plist/PlistFiles.h"
#include "platform/plist/PlistPreferences.h"
#include "platform/plist/PlistUserDefaults.h"
#include "platform/plist/PlistValues.h"
#include "tests/support/TestSupport.h"

namespace {

std::string BigEndian(uint64_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// {"AutoLaunchedApplicationDictionary": [entry] * count}, the entry
// {"Path": "/opt/Other.app", "Hide": true, "AliasData": <abcd>} stored once.
std::string SharedLoginItems(int64_t count) {
  auto ref = [](int object) { return BigEndian(object, 4); };
  const std::string key = "AutoLaunchedApplicationDictionary";
  std::vector<std::string> objects = {
      "\xD1" + ref(1) + ref(2), std::string("\x5F\x10", 2) + static_cast<char>(key.size()) + key,
      "\xAF\x13" + BigEndian(count, 8), "\xD3" + ref(4) + ref(6) + ref(8) + ref(5) + ref(7) + ref(9),
      "\x54Path", "\x5E/opt/Other.app", "\x54Hide", "\x09", "\x59" "AliasData", "\x44" "abcd"};
  for (int64_t i = 0; i < count; ++i) objects[2] += ref(3);
  std::string out = "bplist00", table;
  for (const auto& o : objects) {
    table += BigEndian(out.size(), 4);
    out += o;
  }
  uint64_t at = out.size();
  return out + table + std::string(6, '\0') + BigEndian(4, 1) + BigEndian(4, 1) + BigEndian(objects.size(), 8) +
         BigEndian(0, 8) + BigEndian(at, 8);
}

void BM_ReadLoginItems(benchmark::State& state) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/loginwindow.plist";
  testsupport::WriteFile(path, SharedLoginItems(state.range(0)));
  for (auto _ : state) {
    platform::plistfiles::Tree tree;
    platform::plistfiles::ReadDictionaryFile(path, &tree);
    benchmark::DoNotOptimize(platform::plistfiles::ToDictionary(tree.get()));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadLoginItems)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_AddAgentToLoginItems(benchmark::State& state) {
  const std::string file = SharedLoginItems(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto home = std::make_unique<testsupport::TempDir>();
    testsupport::WriteFile(home->path() + "/Library/Preferences/loginwindow.plist", file);
    auto defaults = platform::MakePlistUserDefaults(home->path());
    platform::Service<platform::UserDefaultsService>::Install(defaults);
    state.ResumeTiming();
    {
      TarnelloPref pane;
      pane.TarnelloAgentPath = "/opt/Tarnello.prefPane/Contents/Resources/TarnelloAgent.app";
      pane.addTarnelloToStartupItems();
    }
    state.PauseTiming();
    platform::Service<platform::UserDefaultsService>::Install(nullptr);
    defaults.reset();
    home.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AddAgentToLoginItems)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity();

// The settings record of 17 keys, and flock(1) keeping the folder locked
// when the argument is 1.
struct SettingsFolder {
  explicit SettingsFolder(bool locked) {
    testsupport::MakeDirs(Folder());
    std::string body;
    for (int i = 0; i < 17; ++i)
      body += "<key>k" + std::to_string(i) + "</key><integer>" + std::to_string(i) + "</integer>";
    testsupport::WriteFile(Folder() + "/com.example.bench.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>" + body +
                               "</dict>\n</plist>\n");
    if (locked) holder = std::make_unique<testsupport::FolderLockHolder>(Folder());
  }
  std::string Folder() const { return home.path() + "/Library/Preferences"; }
  testsupport::TempDir home;
  std::unique_ptr<testsupport::FolderLockHolder> holder;
};

// The window opening: one read of the domain per control.
void BM_WindowReads(benchmark::State& state) {
  SettingsFolder folder(state.range(0) != 0);
  auto defaults = platform::MakePlistUserDefaults(folder.home.path());
  for (auto _ : state)
    for (int i = 0; i < 17; ++i) benchmark::DoNotOptimize(defaults->PersistentDomain("com.example.bench"));
}
BENCHMARK(BM_WindowReads)->ArgName("locked")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The agent's hot key: its whole record set, then stored (held, when locked).
void BM_HotKeyStore(benchmark::State& state) {
  SettingsFolder folder(state.range(0) != 0);
  auto prefs = platform::MakePlistPreferences(folder.home.path());
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (int i = 0; i < 17; ++i)
      prefs->SetAppValue("k" + std::to_string(i), platform::Value(round + i), "com.example.bench");
    benchmark::DoNotOptimize(prefs->AppSynchronize("com.example.bench"));
  }
}
BENCHMARK(BM_HotKeyStore)->ArgName("locked")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
