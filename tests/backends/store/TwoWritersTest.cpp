// Two writers of one domain, the agent's preferences and the window's
// defaults, over real files: a change held after a failed store is stored on
// its own once it can be, over whatever the file became meanwhile, and gives
// way only to a newer store of its own key; processes racing their stores
// lose nothing; either writer keeps an unreadable file aside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/plist/PlistPreferences.h"
#include "platform/plist/PlistUserDefaults.h"
#include "tests/backends/defaults/DefaultsTestSupport.h"
#include "tests/backends/store/StoreTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using defaultstest::LoopUntil;
using defaultstest::PlistText;
using platform::Dictionary;
using platform::Value;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr const char* kDomain = "com.example.two";

// Every write of this process fails, as on a full disk, while one lives: a
// file size limit of zero with its signal ignored. Root is bound by it too.
class WritesFail {
 public:
  WritesFail() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_ = signal(SIGXFSZ, SIG_IGN);
    const rlimit none{0, saved_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &none);
  }
  ~WritesFail() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_);
  }
  WritesFail(const WritesFail&) = delete;
  WritesFail& operator=(const WritesFail&) = delete;

 private:
  rlimit saved_{};
  sighandler_t old_ = SIG_DFL;
};

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class TwoWriters : public storetest::DomainFixture, public ::testing::Test {
 public:
  TwoWriters() : DomainFixture(kDomain) {}
  // The agent's store after its hot key, by a backend of its own: its whole
  // record as the highlight shows it.
  void AgentStores(const Dictionary& record) {
    auto agent = platform::MakePlistPreferences(home.path());
    for (const auto& [key, value] : record) agent->SetAppValue(key, value, kDomain);
    EXPECT_TRUE(agent->AppSynchronize(kDomain));
  }
  // Another program's save: a temporary file renamed over the domain, or the
  // domain rewritten in place.
  void SavedByHand(const std::string& body, bool inPlace) {
    const std::string text = PlistText("<dict>" + body + "</dict>");
    if (inPlace) {
      WriteFile(PathOf(), text);
      return;
    }
    WriteFile(PathOf() + ".new", text);
    ASSERT_EQ(std::rename((PathOf() + ".new").c_str(), PathOf().c_str()), 0);
  }
};

const char* const kBase =
    "<key>status</key><integer>0</integer><key>size</key><integer>44</integer><key>shape</key><integer>3</integer>";

// ---------------------------------------------------------------- a change held while the file changes

struct Meanwhile {
  const char* name;
  std::function<void(TwoWriters&)> happen;
  Dictionary expected;
  const char* format = "format:xml";
};

void PrintTo(const Meanwhile& m, std::ostream* os) { *os << m.name; }

class HeldChangeTest : public TwoWriters, public ::testing::WithParamInterface<Meanwhile> {};

// Size 100 is set while nothing can be stored. Then the file changes in one
// way or another, and the disk takes writes again: the change is stored by the
// next try, with no further change in the window, unless a newer store of
// "size" came first.
TEST_P(HeldChangeTest, IsStoredByTheNextTryUnlessItsKeyWasStoredSince) {
  const Meanwhile& c = GetParam();
  WriteFile(PathOf(), PlistText(std::string("<dict>") + kBase + "</dict>"));
  ASSERT_EQ(defaults->PersistentDomain(kDomain), (Dictionary{{"status", 0}, {"size", 44}, {"shape", 3}}));
  std::vector<bool> heard;
  defaults->SetStoreObserver([&](bool ok, const std::string&) { heard.push_back(ok); });
  {
    WritesFail fail;
    Change("size", 100);
    EXPECT_FALSE(defaults->Flush());
  }
  ASSERT_TRUE(defaults->HasUnstored());

  c.happen(*this);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(LoopUntil([&] { return !defaults->HasUnstored(); }, 8000)) << "nothing tried again";
  EXPECT_EQ(OnDisk(), c.expected);
  EXPECT_EQ(defaults->PersistentDomain(kDomain), c.expected);
  ASSERT_FALSE(heard.empty());
  EXPECT_TRUE(heard.back()) << "the window would still show the failure";
  EXPECT_EQ(storetest::DumpWithPython(PathOf()).at(0), c.format);
  defaults->SetStoreObserver({});
}

const Dictionary kStored{{"status", 0}, {"size", 100}, {"shape", 3}};

INSTANTIATE_TEST_SUITE_P(
    Store, HeldChangeTest,
    ::testing::Values(
        Meanwhile{"Touched",
                  [](TwoWriters& t) {
                    const timespec later[2] = {{std::time(nullptr) + 100, 0}, {std::time(nullptr) + 100, 0}};
                    ASSERT_EQ(utimensat(AT_FDCWD, t.PathOf().c_str(), later, 0), 0);
                  },
                  kStored},
        Meanwhile{"ModeChanged", [](TwoWriters& t) { ASSERT_EQ(chmod(t.PathOf().c_str(), 0640), 0); }, kStored},
        Meanwhile{"CopiedOverByteForByte",
                  [](TwoWriters& t) {
                    int status = -1;
                    testsupport::RunCommand({"cp", "-p", t.PathOf(), t.PathOf() + ".copy"}, {}, &status);
                    ASSERT_EQ(status, 0);
                    ASSERT_EQ(std::rename((t.PathOf() + ".copy").c_str(), t.PathOf().c_str()), 0);
                  },
                  kStored},
        Meanwhile{"ConvertedToBinary",
                  [](TwoWriters& t) {
                    int status = -1;
                    std::string out = testsupport::RunCommand(
                        {PYTHON3, "-c",
                         "import plistlib, os, sys; p = sys.argv[1]; d = plistlib.load(open(p, 'rb'));"
                         "plistlib.dump(d, open(p + '.bin', 'wb'), fmt=plistlib.FMT_BINARY); os.replace(p + '.bin', p)",
                         t.PathOf()},
                        {}, &status);
                    ASSERT_EQ(status, 0) << out;
                  },
                  kStored, "format:binary"},
        Meanwhile{"Deleted", [](TwoWriters& t) { ASSERT_EQ(std::remove(t.PathOf().c_str()), 0); }, kStored},
        Meanwhile{"AnotherKeySavedByHand",
                  [](TwoWriters& t) { t.SavedByHand(std::string(kBase) + "<key>note</key><string>mine</string>", false); },
                  Dictionary{{"status", 0}, {"size", 100}, {"shape", 3}, {"note", "mine"}}},
        Meanwhile{"AnotherKeyRewrittenInPlace",
                  [](TwoWriters& t) { t.SavedByHand(std::string(kBase) + "<key>note</key><string>mine</string>", true); },
                  Dictionary{{"status", 0}, {"size", 100}, {"shape", 3}, {"note", "mine"}}},
        // The window's change reached the highlight, whose record the hot key stores.
        Meanwhile{"AnotherKeyStoredByTheAgent",
                  [](TwoWriters& t) { t.AgentStores({{"status", 1}, {"size", 100}, {"shape", 3}}); },
                  Dictionary{{"status", 1}, {"size", 100}, {"shape", 3}}},
        Meanwhile{"SizeSavedByHand",
                  [](TwoWriters& t) {
                    t.SavedByHand("<key>status</key><integer>0</integer><key>size</key><integer>60</integer>"
                                  "<key>shape</key><integer>3</integer>",
                                  false);
                  },
                  Dictionary{{"status", 0}, {"size", 60}, {"shape", 3}}},
        // The agent's store is newer than the change even when it leaves the
        // value as the change found it.
        Meanwhile{"SizeStoredByTheAgentUnchanged",
                  [](TwoWriters& t) { t.AgentStores({{"status", 0}, {"size", 44}, {"shape", 3}}); },
                  Dictionary{{"status", 0}, {"size", 44}, {"shape", 3}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the hot key and the delayed write

// The window switches the highlight off and the hot key switches it on again
// before the window's delayed write: the file ends as the highlight shows,
// though the agent's store leaves the file as it was.
TEST_F(TwoWriters, AHotKeyStoreAfterAChangeWinsOverItsDelayedWrite) {
  WriteFile(PathOf(), PlistText(std::string("<dict>") + kBase + "</dict>"));
  Change("status", 1);
  AgentStores({{"status", 0}, {"size", 44}, {"shape", 3}});
  ASSERT_TRUE(defaults->Flush());
  EXPECT_EQ(OnDisk(), (Dictionary{{"status", 0}, {"size", 44}, {"shape", 3}}));
  EXPECT_EQ(defaults->PersistentDomain(kDomain), OnDisk());

  // A change made after the agent's store is the window's to write.
  Change("status", 1);
  ASSERT_TRUE(defaults->Flush());
  EXPECT_EQ(OnDisk(), (Dictionary{{"status", 1}, {"size", 44}, {"shape", 3}}));
}

// ---------------------------------------------------------------- the agent's held store

TEST_F(TwoWriters, TheAgentsFailedStoreIsTriedAgainAndSaysSoOnceEachWay) {
  WriteFile(PathOf(), PlistText(std::string("<dict>") + kBase + "</dict>"));
  auto agent = platform::MakePlistPreferences(home.path());
  std::vector<std::string> told;
  agent->SetStoredLaterHandler([&](const std::string& domain) { told.push_back(domain); });
  testing::internal::CaptureStderr();
  // A file in the folder's place: no store can be made, and stderr still
  // takes what is said.
  const std::string away = Folder() + ".away";
  ASSERT_EQ(std::rename(Folder().c_str(), away.c_str()), 0);
  WriteFile(Folder(), "in the folder's place");
  for (int press = 0; press < 2; ++press) {
    agent->SetAppValue("status", 1 - press % 2, kDomain);
    EXPECT_FALSE(agent->AppSynchronize(kDomain));
  }
  ASSERT_EQ(std::remove(Folder().c_str()), 0);
  ASSERT_EQ(std::rename(away.c_str(), Folder().c_str()), 0);
  EXPECT_TRUE(agent->HasUnstored(kDomain));
  // The window stores another key meanwhile; it stays.
  Change("shape", 1);
  ASSERT_TRUE(defaults->Flush());
  ASSERT_TRUE(LoopUntil([&] { return !told.empty(); }, 8000)) << "nothing tried again";
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(told, std::vector<std::string>{kDomain});
  EXPECT_FALSE(agent->HasUnstored(kDomain));
  EXPECT_EQ(OnDisk(), (Dictionary{{"status", 0}, {"size", 44}, {"shape", 1}}));
  EXPECT_EQ(Count(said, "Preferences: "), 2) << said;
  EXPECT_EQ(Count(said, "trying again"), 1) << said;
  EXPECT_EQ(Count(said, "stored " + PathOf() + " again"), 1) << said;
}

// ---------------------------------------------------------------- an unreadable file

struct Unreadable {
  std::string name;
  std::function<void(const std::string& path)> make;
  std::filesystem::file_type kept;  // what the aside is, as lstat sees it
  bool byAgent = false;
  bool live = false;  // put in place after the writer read the domain
};

void PrintTo(const Unreadable& u, std::ostream* os) { *os << u.name; }

class UnreadableTest : public TwoWriters, public ::testing::WithParamInterface<Unreadable> {};

// Found when the change is made, or put in place between a change and its
// store: either writer keeps it aside as it is and stores the domain as it
// saw it when the change was made.
TEST_P(UnreadableTest, EitherWriterKeepsItAsideAndStores) {
  const Unreadable& c = GetParam();
  testsupport::MakeDirs(Folder());
  auto agent = platform::MakePlistPreferences(home.path());
  if (c.live) {
    WriteFile(PathOf(), PlistText("<dict><key>status</key><integer>1</integer></dict>"));
  } else {
    ASSERT_NO_FATAL_FAILURE(c.make(PathOf()));
  }
  if (c.byAgent)
    agent->SetAppValue("shape", 1, kDomain);
  else
    Change("shape", 1);
  if (c.live) {
    ASSERT_EQ(std::remove(PathOf().c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(c.make(PathOf()));
  }
  if (c.byAgent) {
    EXPECT_TRUE(agent->AppSynchronize(kDomain));
    EXPECT_FALSE(agent->HasUnstored(kDomain));
  } else {
    EXPECT_TRUE(defaults->Flush());
    EXPECT_FALSE(defaults->HasUnstored());
  }
  const Dictionary expected = c.live ? Dictionary{{"status", 1}, {"shape", 1}} : Dictionary{{"shape", 1}};
  EXPECT_EQ(OnDisk(), expected);
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(Folder()))
    if (entry.path().filename().string().starts_with(std::string(kDomain) + ".plist.unparseable-"))
      aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(std::filesystem::symlink_status(aside[0]).type(), c.kept);
  if (c.kept == std::filesystem::file_type::regular) {
    EXPECT_EQ(ReadFile(aside[0].string()), "<dict> no end");
  }
}

std::vector<Unreadable> UnreadableCases() {
  using std::filesystem::file_type;
  const Unreadable kinds[] = {
      {"Damaged", [](const std::string& p) { WriteFile(p, "<dict> no end"); }, file_type::regular},
      {"Fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, file_type::fifo},
      {"Folder", [](const std::string& p) { std::filesystem::create_directory(p); }, file_type::directory},
      {"SymlinkToDevZero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
       file_type::symlink},
  };
  std::vector<Unreadable> cases;
  for (bool agent : {false, true})
    for (bool live : {false, true})
      for (Unreadable u : kinds) {
        u.name = std::string(agent ? "Agent" : "Window") + (live ? "Live" : "AtStart") + u.name;
        u.byAgent = agent;
        u.live = live;
        cases.push_back(u);
      }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Store, UnreadableTest, ::testing::ValuesIn(UnreadableCases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- the folder's lock

// While another process keeps the folder locked, reads go on as ever, each
// writer's store is held and shows why, and both are stored once the lock
// goes. (What the wait costs is measured in bench_store.)
TEST_F(TwoWriters, ALockedFolderHoldsTheStoresUntilItGoes) {
  WriteFile(PathOf(), PlistText(std::string("<dict>") + kBase + "</dict>"));
  auto agent = platform::MakePlistPreferences(home.path());
  std::string told;
  defaults->SetStoreObserver([&](bool ok, const std::string& error) { told = ok ? "" : error; });
  {
    testsupport::FolderLockHolder lock(Folder());
    ASSERT_TRUE(lock.Held());
    ASSERT_EQ(defaults->PersistentDomain(kDomain), (Dictionary{{"status", 0}, {"size", 44}, {"shape", 3}}));
    Change("size", 100);
    EXPECT_FALSE(defaults->Flush());
    EXPECT_EQ(told, "another program keeps " + Folder() + " locked");
    // The hot key: the agent's whole record, as the window's change left it.
    for (const auto& [key, value] : Dictionary{{"status", 1}, {"size", 100}, {"shape", 3}})
      agent->SetAppValue(key, value, kDomain);
    EXPECT_FALSE(agent->AppSynchronize(kDomain));
    EXPECT_TRUE(defaults->HasUnstored());
    EXPECT_TRUE(agent->HasUnstored(kDomain));
  }
  ASSERT_TRUE(LoopUntil([&] { return !defaults->HasUnstored() && !agent->HasUnstored(kDomain); }, 8000))
      << "nothing tried again";
  EXPECT_EQ(OnDisk(), (Dictionary{{"status", 1}, {"size", 100}, {"shape", 3}}));
  EXPECT_EQ(told, "");
  defaults->SetStoreObserver({});
}

// ---------------------------------------------------------------- a store half done

// The agent's store has replaced the file but not yet its ledger, and keeps
// the folder locked, when the window's change is made: the change follows
// that store and must not give way to it.
TEST_F(TwoWriters, AChangeMadeWhileAStoreIsHalfDoneIsStored) {
  WriteFile(PathOf(), PlistText(std::string("<dict>") + kBase + "</dict>"));
  AgentStores({{"status", 1}, {"size", 44}, {"shape", 3}});
  const std::string ledger = Folder() + "/." + kDomain + ".plist.ledger";
  const std::string before = ReadFile(ledger);
  AgentStores({{"status", 1}, {"size", 44}, {"shape", 1}});
  const std::string after = ReadFile(ledger);
  ASSERT_NE(before, after);
  {
    testsupport::FolderLockHolder lock(Folder());
    ASSERT_TRUE(lock.Held());
    WriteFile(ledger, before);  // the file is the new one, the ledger not yet
    Change("shape", 2);
    WriteFile(ledger, after);  // the store ends
  }
  ASSERT_TRUE(defaults->Flush());
  EXPECT_FALSE(defaults->HasUnstored());
  EXPECT_EQ(OnDisk(), (Dictionary{{"status", 1}, {"size", 44}, {"shape", 2}}));
}

// ---------------------------------------------------------------- an edit stat cannot see

// A folder on a file system that keeps times in whole seconds, as ext4 with
// small inodes does; unmounted at the end.
class CoarseFileSystem {
 public:
  CoarseFileSystem() {
    const std::string image = dir_.path() + "/image";
    mount_ = dir_.path() + "/mnt";
    testsupport::MakeDirs(mount_);
    int status = -1;
    testsupport::RunCommand({"truncate", "-s", "8M", image}, {}, &status);
    if (status == 0) testsupport::RunCommand({"mkfs.ext4", "-q", "-I", "128", image}, {}, &status);
    if (status == 0) testsupport::RunCommand({"mount", "-o", "loop", image, mount_}, {}, &status);
    mounted_ = status == 0;
  }
  ~CoarseFileSystem() {
    if (mounted_) testsupport::RunCommand({"umount", mount_});
  }
  bool Mounted() const { return mounted_; }
  const std::string& Path() const { return mount_; }

 private:
  testsupport::TempDir dir_;
  std::string mount_;
  bool mounted_ = false;
};

bool SameStat(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Size is edited in place from 44 to 45 within the second the window read
// the file, so that stat shows no change; the window's next change, to 100,
// is made over the edit and stored.
TEST(CoarseTimes, AnEditWithinTheSecondOfTheReadIsSeen) {
  CoarseFileSystem fs;
  if (!fs.Mounted()) GTEST_SKIP() << "cannot mount a file system image here";
  {
    auto defaults = platform::MakePlistUserDefaults(fs.Path());
    const std::string path = fs.Path() + "/Library/Preferences/" + kDomain + ".plist";
    const std::string text = PlistText(std::string("<dict>") + kBase + "</dict>");
    const std::string edited = text.substr(0, text.find("44")) + "45" + text.substr(text.find("44") + 2);
    bool hidden = false;
    for (int attempt = 0; attempt < 5 && !hidden; ++attempt) {
      WriteFile(path, text);
      ASSERT_EQ(defaults->PersistentDomain(kDomain)->at("size"), Value(44));
      struct stat read {}, now {};
      ASSERT_EQ(stat(path.c_str(), &read), 0);
      int fd = open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, edited.data(), edited.size(), 0), static_cast<ssize_t>(edited.size()));
      close(fd);
      ASSERT_EQ(stat(path.c_str(), &now), 0);
      hidden = SameStat(read, now);
    }
    ASSERT_TRUE(hidden) << "every edit changed the file's times";
    Dictionary form = defaults->PersistentDomain(kDomain).value();
    EXPECT_EQ(form.at("size"), Value(45));
    form["shape"] = 1;
    defaults->SetPersistentDomain(kDomain, form);
    ASSERT_TRUE(defaults->Flush());
    EXPECT_EQ(platform::MakePlistPreferences(fs.Path())->CopyPersistentDomain(kDomain),
              (Dictionary{{"status", 0}, {"size", 45}, {"shape", 1}}));
  }
}

// ---------------------------------------------------------------- what is said

// Standard error into a pipe while one lives: a file would be bound by
// WritesFail as well.
class StderrPipe {
 public:
  StderrPipe() {
    std::fflush(stderr);
    if (pipe(fds_) != 0) return;
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    saved_ = dup(2);
    dup2(fds_[1], 2);
  }
  ~StderrPipe() { Take(); }
  std::string Take() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, 2);
      close(saved_);
      close(fds_[1]);
      saved_ = -1;
      char buf[4096];
      for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;) text_.append(buf, static_cast<size_t>(n));
      close(fds_[0]);
    }
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::string text_;
};

// A store that keeps failing for one cause: the strip names the settings
// file and the cause; the change's failure is said once, the tries again say
// nothing new; the agent says once that it tries again and, at its exit, once
// that its change is left unstored.
TEST_F(TwoWriters, ARepeatedFailureIsSaidOnceAndNamesTheFile) {
  WriteFile(PathOf(), PlistText(std::string("<dict>") + kBase + "</dict>"));
  std::vector<std::string> told;
  defaults->SetStoreObserver([&](bool ok, const std::string& error) { told.push_back(ok ? "" : error); });
  StderrPipe pipe;
  {
    WritesFail fail;
    auto agent = platform::MakePlistPreferences(home.path());
    for (const auto& [key, value] : Dictionary{{"status", 1}, {"size", 44}, {"shape", 3}})
      agent->SetAppValue(key, value, kDomain);
    EXPECT_FALSE(agent->AppSynchronize(kDomain));
    Change("size", 100);
    EXPECT_FALSE(defaults->Flush());
    ASSERT_TRUE(LoopUntil([&] { return told.size() >= 2; }, 8000)) << "nothing tried again";
  }
  const std::string said = pipe.Take();
  const std::string cause = "cannot write " + PathOf() + " (File too large)";
  EXPECT_EQ(told[0], cause);
  EXPECT_EQ(told[1], cause);
  EXPECT_EQ(Count(said, "Defaults: " + cause + "\n"), 1) << said;
  EXPECT_EQ(Count(said, "Preferences: " + cause + "; trying again from time to time\n"), 1) << said;
  EXPECT_EQ(Count(said, "Preferences: left " + PathOf() + " unstored at exit: " + cause + "\n"), 1) << said;
  EXPECT_EQ(Count(said, "\n"), 3) << said;
  EXPECT_EQ(Count(said, ".XXXXXX"), 0);
  defaults->SetStoreObserver({});
}

// ---------------------------------------------------------------- processes racing

struct Race {
  const char* name;
  const char* first;
  const char* second;
};

void PrintTo(const Race& r, std::ostream* os) { *os << r.name; }

class RaceTest : public TwoWriters, public ::testing::WithParamInterface<Race> {};

// Two processes store a key each, round after round, while a key of another
// program's sits in the file: at the end each holds its last round, and the
// other program's key is still there.
TEST_P(RaceTest, TwoProcessesLoseNothing) {
  constexpr int kRounds = 150;
  WriteFile(PathOf(), PlistText("<dict><key>note</key><string>another program's</string></dict>"));
  auto start = [&](const char* mode, const char* key) {
    return std::make_unique<testsupport::Process>(std::vector<std::string>{
        STORE_RACER, mode, home.path(), kDomain, key, std::to_string(kRounds)});
  };
  auto a = start(GetParam().first, "a");
  auto b = start(GetParam().second, "b");
  auto statusA = a->Wait(60s), statusB = b->Wait(60s);
  ASSERT_TRUE(statusA && statusB) << "a racer did not finish";
  EXPECT_EQ(*statusA, 0) << a->Output();
  EXPECT_EQ(*statusB, 0) << b->Output();
  EXPECT_EQ(OnDisk(), (Dictionary{{"note", "another program's"}, {"a", kRounds - 1}, {"b", kRounds - 1}}));
}

INSTANTIATE_TEST_SUITE_P(Store, RaceTest,
                         ::testing::Values(Race{"AgentAndWindow", "agent", "window"},
                                           Race{"TwoWindows", "window", "window"},
                                           Race{"TwoAgents", "agent", "agent"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
