// The real host with the real pane on a private X server and session bus:
// a change just made survives every way the host can end, a store that fails
// shows in the window and in the exit status, and the window fits the screen
// at any scale with every control in reach of the keyboard.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <QString>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "platform/glib/GlibNotifications.h"
#include "platform/plist/PlistPreferences.h"
#include "shared/Identifiers.h"
#include "tests/integration/AgentHarness.h"
#include "tests/integration_pane/PaneMirror.h"

namespace integration {
namespace {

namespace n = tarnello::notification;
const std::string kHost = TARNELLO_HOST_PATH;
const std::string kPane = TARNELLO_PANE_BUNDLE;
const std::string kAgentName(tarnello::kAgentBundleIdentifier);
constexpr int kScreenWidth = 1280, kScreenHeight = 1024;
constexpr int kRing = 1;
// The banner's background, as the host paints it.
constexpr int kBannerRed = 0xfd, kBannerGreen = 0xe2, kBannerBlue = 0xe1;

panetest::PaneMirror& Mirror() {
  // Outlives the tests and is never destroyed after the QApplication.
  static auto* mirror = new panetest::PaneMirror(QString::fromStdString(kPane + "/Contents/Resources"));
  return *mirror;
}

struct Cell {
  const char* name;
  int shape;
};
const Cell kDisc{"shapeDiscRadio", 0}, kCross{"shapeCrossRadio", 2}, kRingCell{"shapeRingRadio", kRing};

// Where the host shows its focus (PREFERENCES_HOST_TRACE_FOCUS), in the
// window's own units.
struct Focus {
  std::string name;
  QRect at, visible;
  QSize content, window;
};

std::vector<Focus> FocusTrace(const std::string& output) {
  std::vector<Focus> found;
  size_t at = 0;
  while ((at = output.find("focus: ", at)) != std::string::npos) {
    char name[128] = {};
    int v[12];
    if (std::sscanf(output.c_str() + at, "focus: %127s at %d,%d %dx%d; visible %d,%d %dx%d; content %dx%d; window %dx%d",
                    name, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10],
                    &v[11]) == 13)
      found.push_back({name, QRect(v[0], v[1], v[2], v[3]), QRect(v[4], v[5], v[6], v[7]), QSize(v[8], v[9]),
                       QSize(v[10], v[11])});
    ++at;
  }
  return found;
}

class HostSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.ready());
    ASSERT_TRUE(Mirror().ok()) << Mirror().error().toStdString();
    auto record = DefaultRecord();
    record["shape"] = platform::Value(kRing);
    h_.StoreSettings(record);
    // The login item is there already: no store at start, only the user's.
    platform::Dictionary item{{"Hide", platform::Value(false)},
                              {"Path", platform::Value(std::filesystem::canonical(kPane).string() +
                                                       "/Contents/Resources/TarnelloAgent.app")}};
    platform::MakePlistPreferences(h_.home())
        ->SetPersistentDomain("loginwindow",
                              platform::Dictionary{{"AutoLaunchedApplicationDictionary",
                                                    platform::Value(platform::Array{platform::Value(item)})}});
    std::string error;
    listener_ = platform::GlibNotificationService::Connect(&error, h_.busAddress());
    ASSERT_TRUE(listener_) << error;
    listener_->Add(std::string(n::kSettings), kAgentName, 0,
                   [this](const std::string&, const std::string&, const platform::Dictionary&) { ++settingsSent_; });
  }

  void TearDown() override {
    auto pid = AgentPid();
    if (host_) {
      host_->Signal(SIGTERM);
      host_->Wait(5s);
    }
    if (pid) {
      kill(*pid, SIGTERM);
      testsupport::WaitUntil([&] { return !AgentPid(); }, 5s);
    }
  }

  void StartHost(const std::map<std::string, std::string>& extra = {}) {
    auto env = h_.Environment(extra);
    env["QT_QPA_PLATFORM"] = "xcb";
    env["XDG_CONFIG_HOME"] = h_.home() + "/.config";
    host_ = std::make_unique<testsupport::Process>(std::vector<std::string>{kHost, kPane}, env);
    ASSERT_TRUE(h_.AppWindowShows("Tarnello", *host_, window_));
  }

  // Starts the host at scale 1 and waits until the agent has answered it.
  void StartHostAsToday(const std::map<std::string, std::string>& extra = {}) {
    ASSERT_NO_FATAL_FAILURE(StartHost(extra));
    ASSERT_EQ(QSize(window_->width, window_->height), Mirror().size()) << "the window is not as it was";
    ASSERT_TRUE(h_.WaitForCount(std::string(n::kHandshake), 1)) << host_->Output();
  }

  std::optional<pid_t> AgentPid() {
    std::string out = testsupport::RunCommand(
        {"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
         "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", kAgentName},
        {{"DBUS_SESSION_BUS_ADDRESS", h_.busAddress()}});
    auto at = out.find("uint32 ");
    if (at == std::string::npos) return std::nullopt;
    return static_cast<pid_t>(std::stol(out.substr(at + 7)));
  }

  std::optional<Geometry> HostWindow() { return h_.FindAppWindow("Tarnello"); }

  // Clicks a cell of the form at scale 1; a banner above the form moves it down.
  [[nodiscard]] ::testing::AssertionResult Click(const char* control) {
    auto now = HostWindow();
    if (!now) return ::testing::AssertionFailure() << "no host window to click " << control << " in";
    if (Mirror().Rect(control).isEmpty()) return ::testing::AssertionFailure() << "the form has no " << control;
    QPoint p = Mirror().ClickPoint(control) + QPoint(now->x, now->y + now->height - Mirror().size().height());
    int status = h_.Xdotool({"mousemove", std::to_string(p.x()), std::to_string(p.y()), "click", "1"});
    if (status != 0) return ::testing::AssertionFailure() << "xdotool could not click " << control << ": " << status;
    return ::testing::AssertionSuccess();
  }

  bool WaitForSettingsSent(int count) {
    return testsupport::WaitUntil(
        [&] {
          while (g_main_context_iteration(nullptr, FALSE)) {
          }
          return settingsSent_ >= count;
        },
        3s);
  }

  std::optional<int> StoredShape() {
    auto stored = h_.StoredSettings();
    if (!stored || !stored->count("shape") || !stored->at("shape").IsInteger()) return std::nullopt;
    return static_cast<int>(stored->at("shape").AsInteger());
  }

  // Chooses a cell and waits until the pane has told the agent.
  [[nodiscard]] ::testing::AssertionResult Choose(const Cell& cell) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      int before = settingsSent_;
      if (auto clicked = Click(cell.name); !clicked) return clicked;
      if (WaitForSettingsSent(before + 1)) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "3 clicks on " << cell.name << " sent the agent nothing";
  }

  // A change the agent has heard of and the disk has not, yet: the store is
  // due a quarter of a second after it. A busy machine may take longer than
  // that to tell; then another change is made. None, and why, if every try failed.
  std::optional<int> ChangeStillToStore(std::string& why) {
    for (int attempt = 0; attempt < 6; ++attempt) {
      const Cell& cell = attempt % 2 ? kCross : kDisc;
      if (auto chosen = Choose(cell); !chosen) {
        why = chosen.message();
        continue;
      }
      if (StoredShape() != cell.shape) return cell.shape;
      why = "each change was stored before it could be checked";
    }
    return std::nullopt;
  }

  // Whether the banner's colour shows in the top of the host window.
  bool BannerColourShows() {
    auto w = HostWindow();
    if (!w) return false;
    std::string image = testsupport::ReadRootImage(h_.display(), w->x, w->y, w->width, std::min(w->height, 120));
    for (size_t i = 0; i + 3 < image.size(); i += 4) {
      auto near = [](unsigned char got, int want) { return std::abs(int(got) - want) <= 6; };
      if (near(image[i + 2], kBannerRed) && near(image[i + 1], kBannerGreen) && near(image[i], kBannerBlue))
        return true;
    }
    return false;
  }

  // The banner is one strip above the form: the window is taller by it.
  bool WaitForBanner(bool shown) {
    return testsupport::WaitUntil(
        [&] {
          auto w = HostWindow();
          if (!w) return false;
          bool taller = w->height > Mirror().size().height();
          return taller == shown && BannerColourShows() == shown;
        },
        5s);
  }

  AgentHarness h_;
  std::unique_ptr<testsupport::Process> host_;
  std::optional<Geometry> window_;
  std::shared_ptr<platform::GlibNotificationService> listener_;
  int settingsSent_ = 0;
};

// ---- Every way out stores what the user just set.

struct Ending {
  const char* name;
  std::function<void(AgentHarness&, testsupport::Process& host)> end;
  bool success;  // the exit status is 0 (the session goes on)
};

void PrintTo(const Ending& ending, std::ostream* os) { *os << ending.name; }

class HostEnding : public HostSession, public ::testing::WithParamInterface<Ending> {};

TEST_P(HostEnding, AChangeJustMadeIsOnDisk) {
  ASSERT_NO_FATAL_FAILURE(StartHostAsToday());
  std::string why;
  auto changed = ChangeStillToStore(why);
  ASSERT_TRUE(changed) << "no change reached the agent before its store: " << why << "\n" << host_->Output();
  ASSERT_NO_FATAL_FAILURE(GetParam().end(h_, *host_)) << GetParam().name;
  auto status = host_->Wait(10s);
  ASSERT_TRUE(status.has_value()) << "the host did not end: " << host_->Output();
  EXPECT_LT(*status, 128) << "a crash, not an exit: " << host_->Output();
  if (GetParam().success) {
    EXPECT_EQ(*status, 0) << host_->Output();
    EXPECT_TRUE(AgentPid()) << "the agent should go on without the window";
  } else {
    EXPECT_NE(*status, 0) << host_->Output();
  }
  EXPECT_EQ(StoredShape(), *changed) << host_->Output();
}

INSTANTIATE_TEST_SUITE_P(
    Host, HostEnding,
    ::testing::Values(
        Ending{"SIGTERM", [](AgentHarness&, testsupport::Process& p) { p.Signal(SIGTERM); }, true},
        Ending{"SIGINT", [](AgentHarness&, testsupport::Process& p) { p.Signal(SIGINT); }, true},
        Ending{"SIGHUP", [](AgentHarness&, testsupport::Process& p) { p.Signal(SIGHUP); }, true},
        Ending{"CtrlW", [](AgentHarness& h, testsupport::Process&) { ASSERT_EQ(h.Xdotool({"key", "ctrl+w"}), 0); },
               true},
        Ending{"XServerKilled", [](AgentHarness& h, testsupport::Process&) { h.KillXServer(); }, false},
        Ending{"SessionBusKilled", [](AgentHarness& h, testsupport::Process&) { h.KillSessionBus(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A store that fails.

// A folder that refuses new files. Root ignores modes, so it gets the
// immutable attribute instead; false where neither works.
class LockedFolder {
 public:
  explicit LockedFolder(std::string path) : path_(std::move(path)) {}
  ~LockedFolder() { Lock(false); }
  bool Lock(bool locked) {
    if (geteuid() != 0) {
      if (chmod(path_.c_str(), locked ? 0555 : 0755) != 0) return false;
    } else {
      int status = -1;
      testsupport::RunCommand({"chattr", locked ? "+i" : "-i", path_}, {}, &status);
      if (status != 0) return false;
    }
    return Writable() != locked;
  }

 private:
  bool Writable() {
    const std::string probe = path_ + "/.probe";
    FILE* f = std::fopen(probe.c_str(), "w");
    if (!f) return false;
    std::fclose(f);
    std::remove(probe.c_str());
    return true;
  }
  std::string path_;
};

TEST_F(HostSession, AFailedStoreShowsInTheWindowUntilOneSucceedsAndInTheExitStatus) {
  LockedFolder preferences(h_.home() + "/Library/Preferences");
  if (!preferences.Lock(true)) GTEST_SKIP() << "cannot make a folder read-only here";
  ASSERT_NO_FATAL_FAILURE(StartHostAsToday());

  ASSERT_TRUE(Choose(kDisc));
  ASSERT_TRUE(WaitForBanner(true)) << host_->Output();
  auto withBanner = HostWindow();
  ASSERT_TRUE(withBanner) << "the host window is gone: " << host_->Output();
  // More changes that fail: still the one banner.
  auto failures = [&] {
    std::string out = host_->Output();
    int count = 0;
    for (size_t at = out.find("Defaults: "); at != std::string::npos; at = out.find("Defaults: ", at + 1)) ++count;
    return count;
  };
  const int failedBefore = failures();
  ASSERT_TRUE(Choose(kCross));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return failures() > failedBefore; }, 5s)) << host_->Output();
  auto stillWithBanner = HostWindow();
  ASSERT_TRUE(stillWithBanner) << "the host window is gone: " << host_->Output();
  EXPECT_EQ(stillWithBanner->height, withBanner->height);
  EXPECT_EQ(StoredShape(), kRing);

  // Writable again: the next change is stored and the banner goes.
  ASSERT_TRUE(preferences.Lock(false));
  ASSERT_TRUE(Choose(kDisc));
  EXPECT_TRUE(WaitForBanner(false)) << host_->Output();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return StoredShape() == kDisc.shape; }, 5s));

  // Read-only again, and the host is asked to quit with a change unstored.
  ASSERT_TRUE(preferences.Lock(true));
  ASSERT_TRUE(Choose(kRingCell));
  ASSERT_TRUE(WaitForBanner(true)) << host_->Output();
  host_->Signal(SIGTERM);
  auto status = host_->Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0) << host_->Output();
  EXPECT_LT(*status, 128) << host_->Output();
  EXPECT_NE(host_->Output().find("preferences-host: defaults: "), std::string::npos) << host_->Output();
  EXPECT_EQ(StoredShape(), kDisc.shape);
}

// ---- Two writers of one file: nothing the user set is dropped.

std::optional<int> StoredInt(const std::optional<platform::Dictionary>& stored, const char* key) {
  if (!stored || !stored->count(key) || !stored->at(key).IsInteger()) return std::nullopt;
  return static_cast<int>(stored->at(key).AsInteger());
}

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Another program's save, by Python's plistlib: the file read, edited by
// the statement given, and renamed over itself in the format given.
void RewriteWithPython(const std::string& path, const std::string& edit, const std::string& format) {
  int status = -1;
  std::string out = testsupport::RunCommand(
      {PYTHON3, "-c",
       "import plistlib, os, sys; p = sys.argv[1]; d = plistlib.load(open(p, 'rb'))\n" + edit +
           "\nplistlib.dump(d, open(p + '.new', 'wb')" + (format.empty() ? "" : ", " + format) +
           "); os.replace(p + '.new', p)",
       path},
      {}, &status);
  ASSERT_EQ(status, 0) << out;
}

struct FileChange {
  const char* name;
  // Done to the settings file once the folder takes stores again.
  std::function<void(const std::string& path)> change;
  bool binary = false;
};

void PrintTo(const FileChange& c, std::ostream* os) { *os << c.name; }

class HostHeldChange : public HostSession, public ::testing::WithParamInterface<FileChange> {};

// A change that could not be stored is stored by the next try once the folder
// takes stores again, with no further change in the window, over whatever was
// done to the file meanwhile; the banner goes, and the window exits 0.
TEST_P(HostHeldChange, IsStoredOnceTheFolderTakesStoresAgain) {
  LockedFolder preferences(h_.home() + "/Library/Preferences");
  if (!preferences.Lock(true)) GTEST_SKIP() << "cannot make a folder read-only here";
  StartHostAsToday();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(Choose(kDisc));
  ASSERT_TRUE(WaitForBanner(true)) << host_->Output();
  ASSERT_TRUE(preferences.Lock(false));
  GetParam().change(h_.PlistPath());
  ASSERT_FALSE(HasFatalFailure());

  EXPECT_TRUE(WaitForBanner(false)) << host_->Output();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return StoredShape() == kDisc.shape; }, 10s)) << host_->Output();
  if (GetParam().binary) {
    EXPECT_EQ(testsupport::ReadFile(h_.PlistPath()).rfind("bplist00", 0), 0u) << "the format was not kept";
  }
  auto stored = h_.StoredSettings();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->count("note"), std::string(GetParam().name).starts_with("AnotherKey") ? 1u : 0u);
  host_->Signal(SIGTERM);
  auto status = host_->Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << host_->Output();
  EXPECT_EQ(StoredShape(), kDisc.shape);
}

INSTANTIATE_TEST_SUITE_P(
    Host, HostHeldChange,
    ::testing::Values(
        FileChange{"Touched", [](const std::string& p) { ASSERT_EQ(utimes(p.c_str(), nullptr), 0); }},
        FileChange{"ModeChanged", [](const std::string& p) { ASSERT_EQ(chmod(p.c_str(), 0640), 0); }},
        FileChange{"CopiedOverByteForByte",
                   [](const std::string& p) {
                     int status = -1;
                     testsupport::RunCommand({"cp", "-p", p, p + ".copy"}, {}, &status);
                     ASSERT_EQ(status, 0);
                     ASSERT_EQ(std::rename((p + ".copy").c_str(), p.c_str()), 0);
                   }},
        FileChange{"ConvertedToBinary",
                   [](const std::string& p) { RewriteWithPython(p, "", "fmt=plistlib.FMT_BINARY"); }, true},
        FileChange{"Deleted", [](const std::string& p) { ASSERT_EQ(std::remove(p.c_str()), 0); }},
        FileChange{"AnotherKeySavedByHand",
                   [](const std::string& p) { RewriteWithPython(p, "d['note'] = 'mine'", ""); }},
        FileChange{"AnotherKeyRewrittenInPlace",
                   [](const std::string& p) {
                     std::string text = testsupport::ReadFile(p);
                     const size_t end = text.rfind("</dict>");
                     ASSERT_NE(end, std::string::npos) << text;
                     text.insert(end, "<key>note</key><string>mine</string>\n");
                     testsupport::WriteFile(p, text);  // truncated and written in place
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

struct Blocker {
  const char* name;
  const char* file;  // in ~/Library/Preferences
  std::function<void(const std::string& path)> make;
};

void PrintTo(const Blocker& b, std::ostream* os) { *os << b.name; }

class HostUnreadable : public HostSession, public ::testing::WithParamInterface<Blocker> {};

// Something that is no property list sits where the settings or the login
// items belong: the window keeps it aside and stores, and exits 0.
TEST_P(HostUnreadable, IsKeptAsideAndTheStoreMade) {
  const std::string folder = h_.home() + "/Library/Preferences";
  const std::string path = folder + "/" + GetParam().file;
  std::filesystem::remove(path);
  GetParam().make(path);
  ASSERT_FALSE(HasFatalFailure());
  const bool settings = std::string(GetParam().file) != "loginwindow.plist";
  StartHostAsToday();
  ASSERT_FALSE(HasFatalFailure());
  if (settings) {
    ASSERT_TRUE(Choose(kRingCell));
  }
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        auto stored = platform::MakePlistPreferences(h_.home())
                          ->CopyPersistentDomain(settings ? std::string(tarnello::kDomain) : "loginwindow");
        return settings ? StoredInt(stored, "shape") == kRing
                        : stored && stored->count("AutoLaunchedApplicationDictionary") == 1;
      },
      10s))
      << host_->Output();
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    aside += e.path().filename().string().starts_with(std::string(GetParam().file) + ".unparseable-");
  EXPECT_EQ(aside, 1);
  if (!settings) {
    std::error_code ec;
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(h_.home() + "/.config/autostart", ec))
      entries += e.path().filename().string().starts_with("kestrovane-login-item-");
    EXPECT_EQ(entries, 1) << "no autostart entry for the login item";
  }
  EXPECT_FALSE(BannerColourShows());
  host_->Signal(SIGTERM);
  auto status = host_->Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << host_->Output();
}

const std::string kSettingsFile = std::string(tarnello::kDomain) + ".plist";

INSTANTIATE_TEST_SUITE_P(
    Host, HostUnreadable,
    ::testing::Values(
        Blocker{"SettingsFolder", kSettingsFile.c_str(),
                [](const std::string& p) { std::filesystem::create_directory(p); }},
        Blocker{"SettingsFifo", kSettingsFile.c_str(), [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        Blocker{"SettingsDevZero", kSettingsFile.c_str(),
                [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
        Blocker{"LoginItemsFolder", "loginwindow.plist",
                [](const std::string& p) { std::filesystem::create_directory(p); }},
        Blocker{"LoginItemsFifo", "loginwindow.plist",
                [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The login item is stored, its autostart entry cannot be written: the
// banner shows and the exit status says so; the next window writes it.
TEST_F(HostSession, AnAutostartEntryThatCannotBeWrittenShowsAndIsWrittenLater) {
  const std::string autostart = h_.home() + "/.config/autostart";
  std::filesystem::create_directories(h_.home() + "/.config");
  testsupport::WriteFile(autostart, "a file where the folder belongs");
  StartHost();  // the banner shows from the start
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitForBanner(true)) << host_->Output();
  host_->Signal(SIGTERM);
  auto status = host_->Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1) << host_->Output();

  std::filesystem::remove(autostart);
  StartHostAsToday();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(autostart, ec))
          if (e.path().filename().string().starts_with("kestrovane-login-item-")) return true;
        return false;
      },
      5s))
      << host_->Output();
  EXPECT_FALSE(BannerColourShows());
  host_->Signal(SIGTERM);
  status = host_->Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << host_->Output();
}

// The hot key switches the highlight off while nothing can be stored, after a
// change in the window: once the folder takes stores again both are stored,
// the agent tells the window, and each says once on stderr how it went.
TEST_F(HostSession, AHotKeyStoreThatFailedIsStoredLaterAndTold) {
  LockedFolder preferences(h_.home() + "/Library/Preferences");
  if (!preferences.Lock(true)) GTEST_SKIP() << "cannot make a folder read-only here";
  StartHostAsToday();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(Choose(kDisc));  // the agent takes the hot key with it
  ASSERT_TRUE(WaitForBanner(true)) << host_->Output();
  const int told = h_.Count(std::string(n::kAgentUpdatedSettings));
  ASSERT_EQ(h_.Xdotool({"key", "super+F12"}), 0);
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return host_->Output().find("Preferences: ") != std::string::npos; }, 10s))
      << host_->Output();
  EXPECT_EQ(h_.Count(std::string(n::kAgentUpdatedSettings)), told) << "told of a store that failed";

  ASSERT_TRUE(preferences.Lock(false));
  ASSERT_TRUE(h_.WaitForCount(std::string(n::kAgentUpdatedSettings), told + 1, 15s)) << host_->Output();
  EXPECT_TRUE(WaitForBanner(false)) << host_->Output();
  auto stored = h_.StoredSettings();
  EXPECT_EQ(StoredInt(stored, "status"), tarnello::kStatusOff);
  EXPECT_EQ(StoredInt(stored, "shape"), kDisc.shape);
  host_->Signal(SIGTERM);
  auto status = host_->Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << host_->Output();
  EXPECT_EQ(StoredInt(h_.StoredSettings(), "status"), tarnello::kStatusOff);
  const std::string out = host_->Output();
  // Of the settings file; the help book's registration is held and said on its own.
  EXPECT_EQ(Occurrences(out, std::string(tarnello::kDomain) + ".plist (Operation not permitted); trying again") +
                Occurrences(out, std::string(tarnello::kDomain) + ".plist (Permission denied); trying again"),
            1)
      << out;
  EXPECT_EQ(Occurrences(out, std::string(tarnello::kDomain) + ".plist again"), 1) << out;
}

// The hot key pressed right after a change in the window, before the
// window's delayed write: round after round, the file ends as the highlight
// shows, with the window's change in it.
TEST_F(HostSession, AHotKeyRightAfterAChangeIsNotUndoneByTheDelayedWrite) {
  StartHostAsToday();
  ASSERT_FALSE(HasFatalFailure());
  int status = tarnello::kStatusOn;
  const Cell cells[] = {kDisc, kCross, kRingCell, kDisc, kCross, kRingCell};
  for (const Cell& cell : cells) {
    SCOPED_TRACE(cell.name);
    const int told = h_.Count(std::string(n::kAgentUpdatedSettings));
    ASSERT_TRUE(Choose(cell));
    ASSERT_EQ(h_.Xdotool({"key", "super+F12"}), 0);
    status = status == tarnello::kStatusOn ? tarnello::kStatusOff : tarnello::kStatusOn;
    ASSERT_TRUE(h_.WaitForCount(std::string(n::kAgentUpdatedSettings), told + 1)) << host_->Output();
    // Past the delayed write, whichever came first.
    h_.Pump(600ms);
    auto stored = h_.StoredSettings();
    EXPECT_EQ(StoredInt(stored, "status"), status);
    EXPECT_EQ(StoredInt(stored, "shape"), cell.shape);
    EXPECT_TRUE(h_.WaitForWindow(status == tarnello::kStatusOn, 5s)) << "the highlight does not show the status";
  }
}

// ---- The files as the user keeps them.

// The settings and the login items are links into a dotfiles folder, the
// settings file shared through a group: the window's change and the agent's
// hot key are stored through the links, which stay, and the file keeps its
// owner, group and mode.
TEST_F(HostSession, LinkedFilesAreWrittenThroughTheirLinks) {
  const std::string folder = h_.home() + "/Library/Preferences";
  const std::string dotfiles = h_.home() + "/dotfiles";
  testsupport::MakeDirs(folder);
  testsupport::MakeDirs(dotfiles);
  const std::string names[] = {std::string(tarnello::kDomain) + ".plist", "loginwindow.plist"};
  for (const std::string& name : names) {
    if (std::filesystem::exists(folder + "/" + name))
      std::filesystem::rename(folder + "/" + name, dotfiles + "/" + name);
    std::filesystem::create_symlink("../../dotfiles/" + name, folder + "/" + name);
  }
  const std::string settings = dotfiles + "/" + names[0];
  const bool root = geteuid() == 0;
  if (std::filesystem::exists(settings)) {
    if (root) ASSERT_EQ(chown(settings.c_str(), 1000, 100), 0);
    ASSERT_EQ(chmod(settings.c_str(), 0640), 0);
  }
  const bool shared = std::filesystem::exists(settings);
  StartHostAsToday();
  ASSERT_FALSE(HasFatalFailure());
  const int told = h_.Count(std::string(n::kAgentUpdatedSettings));
  ASSERT_TRUE(Choose(kDisc)) << host_->Output();
  ASSERT_EQ(h_.Xdotool({"key", "super+F12"}), 0);
  ASSERT_TRUE(h_.WaitForCount(std::string(n::kAgentUpdatedSettings), told + 1)) << host_->Output();
  h_.Pump(600ms);  // past the delayed write
  auto stored = h_.StoredSettings();
  EXPECT_EQ(StoredInt(stored, "shape"), kDisc.shape);
  EXPECT_EQ(StoredInt(stored, "status"), tarnello::kStatusOff);
  for (const std::string& name : names) {
    EXPECT_TRUE(std::filesystem::is_symlink(folder + "/" + name)) << name << " was replaced";
    EXPECT_TRUE(std::filesystem::is_regular_file(dotfiles + "/" + name)) << name;
  }
  if (shared) {
    struct stat st {};
    ASSERT_EQ(stat(settings.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
      EXPECT_EQ(st.st_uid, 1000u);
      EXPECT_EQ(st.st_gid, 100u);
    }
  }
  host_->Signal(SIGTERM);
  auto status = host_->Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << host_->Output();
}

// Another program keeps the preferences folder locked from before the window
// opens: the window opens, its change and the hot key's are held with the
// reason on show, and both are stored once the lock goes.
TEST_F(HostSession, ALockedFolderHoldsTheStoresAndFreezesNothing) {
  const std::string folder = h_.home() + "/Library/Preferences";
  testsupport::MakeDirs(folder);
  auto lock = std::make_unique<testsupport::FolderLockHolder>(folder);
  ASSERT_TRUE(lock->Held());
  StartHostAsToday();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(Choose(kDisc));
  ASSERT_TRUE(WaitForBanner(true)) << host_->Output();
  ASSERT_EQ(h_.Xdotool({"key", "super+F12"}), 0);
  const std::string reason = "another program keeps " + folder + " locked";
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return host_->Output().find("Preferences: " + reason) != std::string::npos; }, 10s))
      << host_->Output();
  EXPECT_NE(host_->Output().find("Defaults: " + reason), std::string::npos) << host_->Output();

  lock.reset();
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        auto stored = h_.StoredSettings();
        return StoredInt(stored, "shape") == kDisc.shape && StoredInt(stored, "status") == tarnello::kStatusOff;
      },
      15s))
      << host_->Output();
  EXPECT_TRUE(WaitForBanner(false)) << host_->Output();
  host_->Signal(SIGTERM);
  auto status = host_->Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << host_->Output();
}

// ---- The window fits the screen.

struct Scale {
  const char* name;
  std::map<std::string, std::string> env;
  const char* xftDpi;  // merged into the X resources before the host starts
  double factor;       // device pixels per unit of the window
};

void PrintTo(const Scale& scale, std::ostream* os) { *os << scale.name; }

class HostFit : public HostSession, public ::testing::WithParamInterface<Scale> {};

TEST_P(HostFit, TheWindowLiesWithinTheScreenAndTabReachesHelpInView) {
  if (*GetParam().xftDpi) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.path() + "/resources", std::string("Xft.dpi: ") + GetParam().xftDpi + "\n");
    int status = -1;
    testsupport::RunCommand({"xrdb", "-nocpp", "-merge", dir.path() + "/resources"}, {{"DISPLAY", h_.display()}},
                            &status);
    ASSERT_EQ(status, 0);
  }
  // Help opens in the browser, through xdg-open.
  testsupport::TempDir bin;
  const std::string record = bin.path() + "/opened";
  testsupport::WriteFile(bin.path() + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + ".new' && mv '" +
                                                       record + ".new' '" + record + "'\n");
  chmod((bin.path() + "/xdg-open").c_str(), 0755);
  auto env = GetParam().env;
  env["PREFERENCES_HOST_TRACE_FOCUS"] = "1";
  env["PATH"] = bin.path() + ":" + std::getenv("PATH");
  ASSERT_NO_FATAL_FAILURE(StartHost(env));
  ASSERT_TRUE(h_.WaitForCount(std::string(n::kHandshake), 1)) << host_->Output();

  ASSERT_TRUE(window_);
  auto w = *window_;
  EXPECT_GE(w.x, 0);
  EXPECT_GE(w.y, 0);
  EXPECT_LE(w.x + w.width, kScreenWidth);
  EXPECT_LE(w.y + w.height, kScreenHeight);
  if (GetParam().factor == 1) {
    EXPECT_EQ(QSize(w.width, w.height), Mirror().size()) << "not as it was at scale 1";
  }

  // A click on the window's margin, where no control is, makes it active.
  ASSERT_EQ(h_.Xdotool({"mousemove", std::to_string(w.x + 3), std::to_string(w.y + 3), "click", "1"}), 0);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !FocusTrace(host_->Output()).empty(); }, 5s)) << host_->Output();
  std::vector<Focus> trace;
  for (int presses = 0; presses < 80; ++presses) {
    trace = FocusTrace(host_->Output());
    if (trace.back().name == "helpButton") break;
    ASSERT_EQ(h_.Xdotool({"key", "Tab"}), 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return FocusTrace(host_->Output()).size() > trace.size(); }, 5s))
        << "Tab moved the focus nowhere after " << trace.back().name;
  }
  const Focus& help = trace.back();
  ASSERT_EQ(help.name, "helpButton") << "Tab never reached help";
  // Every control on the way was scrolled into view as Tab reached it.
  for (size_t i = 1; i < trace.size(); ++i)
    EXPECT_TRUE(trace[i].visible.contains(trace[i].at)) << trace[i].name << " is out of view";
  EXPECT_TRUE(help.visible.contains(help.at)) << "help is out of view";
  EXPECT_TRUE(QRect(QPoint(0, 0), help.window).contains(help.visible));
  EXPECT_NEAR(help.window.width() * GetParam().factor, w.width, 2);
  EXPECT_NEAR(help.window.height() * GetParam().factor, w.height, 2);
  if (GetParam().factor == 1) {
    EXPECT_GE(help.visible.width(), help.content.width()) << "a scroll bar at scale 1";
    EXPECT_GE(help.visible.height(), help.content.height()) << "a scroll bar at scale 1";
  }

  // And the focus is really there: Space presses it.
  ASSERT_EQ(h_.Xdotool({"key", "space"}), 0);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::FileExists(record); }, 5s)) << host_->Output();
  EXPECT_NE(testsupport::ReadFile(record).find("index.html"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Host, HostFit,
    ::testing::Values(Scale{"Scale1", {{"QT_SCALE_FACTOR", "1"}}, "", 1.0},
                      Scale{"Scale1_5", {{"QT_SCALE_FACTOR", "1.5"}}, "", 1.5},
                      Scale{"Scale2", {{"QT_SCALE_FACTOR", "2"}}, "", 2.0},
                      Scale{"XftDpi144", {}, "144", 1.5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace integration
