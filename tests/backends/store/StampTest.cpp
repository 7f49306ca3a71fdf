// The pane's defaults tell another writer's store from the file itself: files
// dated far from the clock, the agent's write after its hot key in either
// order, a hand-edited file, and what the store observer hears.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/plist/PlistFiles.h"
#include "platform/plist/PlistPreferences.h"
#include "platform/plist/PlistUserDefaults.h"
#include "tests/backends/defaults/DefaultsTestSupport.h"
#include "tests/backends/store/StoreTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using defaultstest::LoopUntil;
using defaultstest::PlistText;
using platform::Dictionary;
using platform::Value;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr const char* kDomain = "com.example.store";

// Dates the file (access and modification) at seconds and nanoseconds.
void DateFile(const std::string& path, time_t seconds, long nanoseconds = 0) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class StoreFixture : public storetest::DomainFixture {
 protected:
  StoreFixture() : DomainFixture(kDomain) { testsupport::MakeDirs(Folder()); }
};

// ---------------------------------------------------------------- dated files

struct DatedFile {
  const char* name;
  time_t offset;  // from now, or the time itself when absolute
  bool absolute = false;
};

class DatedFileTest : public StoreFixture, public ::testing::TestWithParam<DatedFile> {
 protected:
  time_t When() const { return GetParam().absolute ? GetParam().offset : std::time(nullptr) + GetParam().offset; }
};

// The file dated away from the clock, before the first change and again
// between the changes, as a clock set back or forward would leave it: each
// change reaches the disk, by a flush, by the delayed write and by a set that
// was not preceded by a read.
TEST_P(DatedFileTest, EveryChangeReachesTheDisk) {
  WriteFile(PathOf(), PlistText("<dict><key>status</key><integer>1</integer>"
                                "<key>opacity</key><integer>50</integer></dict>"));
  DateFile(PathOf(), When());

  Change("opacity", 80);
  ASSERT_TRUE(defaults->Flush());
  EXPECT_EQ(OnDisk(), (Dictionary{{"status", 1}, {"opacity", 80}}));

  DateFile(PathOf(), When(), 999'999'999);
  Change("opacity", 81);
  ASSERT_TRUE(LoopUntil([&] { return OnDisk() == Dictionary{{"status", 1}, {"opacity", 81}}; }, 5000))
      << "the delayed write dropped the change";
  EXPECT_FALSE(defaults->HasUnstored());

  DateFile(PathOf(), When());
  defaults->SetPersistentDomain(kDomain, Dictionary{{"status", 0}, {"opacity", 82}});
  ASSERT_TRUE(defaults->Synchronize());
  EXPECT_EQ(OnDisk(), (Dictionary{{"status", 0}, {"opacity", 82}}));
}

INSTANTIATE_TEST_SUITE_P(Store, DatedFileTest,
                         ::testing::Values(DatedFile{"AnHourAhead", 3600}, DatedFile{"ADayAhead", 86400},
                                           DatedFile{"ACenturyAhead", time_t{100} * 365 * 86400},
                                           DatedFile{"ADayBehind", -86400}, DatedFile{"AtTheEpoch", 0, true},
                                           DatedFile{"WholeSecondNow", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the agent's hot key

enum class Order { HotKeyBetweenChangeAndItsWrite, HotKeyBeforeTheChange };

struct HotKeyCase {
  const char* name;
  Order order;
  // The agent's file dated this far from now, in whole seconds: at 0 it looks
  // older than a change made within the same second, as on a file system
  // with coarse timestamps.
  time_t agentFileOffset;
  bool byTimer;            // the window's write is the delayed one, not a flush
};

class HotKeyTest : public StoreFixture, public ::testing::TestWithParam<HotKeyCase> {};

// The agent writes its whole domain after its hot key. Landing between a change
// in the window and that change's write, it wins and the window reloads it,
// whatever the agent's file is dated; landing before the change, the change
// is made over it.
TEST_P(HotKeyTest, TheAgentsWholeDomainWinsOnlyOverOlderUnwrittenChanges) {
  const HotKeyCase& c = GetParam();
  const Dictionary agentDomain{{"status", 0}, {"shape", 2}};
  auto agent = platform::MakePlistPreferences(home.path());
  ASSERT_TRUE(agent->SetPersistentDomain(kDomain, Dictionary{{"status", 1}, {"shape", 2}}));
  ASSERT_EQ(defaults->PersistentDomain(kDomain), (Dictionary{{"status", 1}, {"shape", 2}}));
  auto hotKey = [&] {
    ASSERT_TRUE(agent->SetPersistentDomain(kDomain, agentDomain));
    DateFile(PathOf(), std::time(nullptr) + c.agentFileOffset);
  };
  auto write = [&] {
    if (c.byTimer)
      LoopUntil([&] { return !defaults->HasUnstored(); }, 5000);
    else
      EXPECT_TRUE(defaults->Flush());
    EXPECT_FALSE(defaults->HasUnstored());
  };

  if (c.order == Order::HotKeyBetweenChangeAndItsWrite) {
    Change("shape", 3);
    hotKey();
    write();
    EXPECT_EQ(OnDisk(), agentDomain);
    EXPECT_EQ(defaults->PersistentDomain(kDomain), agentDomain) << "the window did not reload";
  } else {
    hotKey();
    Change("shape", 3);
    write();
    EXPECT_EQ(OnDisk(), (Dictionary{{"status", 0}, {"shape", 3}}));
    EXPECT_EQ(defaults->PersistentDomain(kDomain), (Dictionary{{"status", 0}, {"shape", 3}}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Store, HotKeyTest,
    ::testing::Values(HotKeyCase{"BetweenFlushed", Order::HotKeyBetweenChangeAndItsWrite, 0, false},
                      HotKeyCase{"BetweenByTimer", Order::HotKeyBetweenChangeAndItsWrite, 0, true},
                      HotKeyCase{"BetweenAgentFileAnHourBehind", Order::HotKeyBetweenChangeAndItsWrite, -3600, false},
                      HotKeyCase{"BetweenAgentFileAnHourAhead", Order::HotKeyBetweenChangeAndItsWrite, 3600, false},
                      HotKeyCase{"BeforeFlushed", Order::HotKeyBeforeTheChange, 0, false},
                      HotKeyCase{"BeforeByTimer", Order::HotKeyBeforeTheChange, 0, true},
                      HotKeyCase{"BeforeAgentFileAnHourBehind", Order::HotKeyBeforeTheChange, -3600, false},
                      HotKeyCase{"BeforeAgentFileAnHourAhead", Order::HotKeyBeforeTheChange, 3600, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- a hand-edited file

enum class Edit { RenamedOver, RewrittenInPlace, SameSizeAndTimeInPlace };

struct HandEdit {
  const char* name;
  Edit edit;
};

class HandEditedFileTest : public StoreFixture, public ::testing::TestWithParam<HandEdit> {};

// A valid file put in place while the window is open: the window's next change
// is made over it, its own keys winning.
TEST_P(HandEditedFileTest, TheNextChangeKeepsWhatTheHandAdded) {
  defaults->SetPersistentDomain(kDomain, Dictionary{{"shape", 1}, {"size", 44}});
  ASSERT_TRUE(defaults->Flush());
  ASSERT_EQ(defaults->PersistentDomain(kDomain), (Dictionary{{"shape", 1}, {"size", 44}}));

  Dictionary edited;
  switch (GetParam().edit) {
    case Edit::RenamedOver:
      WriteFile(PathOf() + ".new", PlistText("<dict><key>shape</key><integer>1</integer><key>size</key>"
                                             "<integer>40</integer><key>addedByHand</key><string>yes</string></dict>"));
      ASSERT_EQ(std::rename((PathOf() + ".new").c_str(), PathOf().c_str()), 0);
      edited = {{"shape", 3}, {"size", 40}, {"addedByHand", "yes"}};
      break;
    case Edit::RewrittenInPlace:
      WriteFile(PathOf(), PlistText("<dict><key>shape</key><integer>1</integer><key>size</key><integer>40</integer>"
                                    "<key>addedByHand</key><string>yes</string></dict>"));
      edited = {{"shape", 3}, {"size", 40}, {"addedByHand", "yes"}};
      break;
    case Edit::SameSizeAndTimeInPlace: {
      // Only the change time tells this version from the one the window wrote.
      struct stat before;
      ASSERT_EQ(stat(PathOf().c_str(), &before), 0);
      std::string text = ReadFile(PathOf());
      size_t at = text.find("<integer>44</integer>");
      ASSERT_NE(at, std::string::npos) << text;
      text.replace(at, 21, "<integer>45</integer>");
      WriteFile(PathOf(), text);
      DateFile(PathOf(), before.st_mtim.tv_sec, before.st_mtim.tv_nsec);
      edited = {{"shape", 3}, {"size", 45}};
      break;
    }
  }
  Change("shape", 3);
  ASSERT_TRUE(defaults->Flush());
  EXPECT_EQ(OnDisk(), edited);
  EXPECT_EQ(defaults->PersistentDomain(kDomain), edited);
}

INSTANTIATE_TEST_SUITE_P(Store, HandEditedFileTest,
                         ::testing::Values(HandEdit{"RenamedOver", Edit::RenamedOver},
                                           HandEdit{"RewrittenInPlace", Edit::RewrittenInPlace},
                                           HandEdit{"SameSizeAndTimeInPlace", Edit::SameSizeAndTimeInPlace}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- what the observer hears

struct Heard {
  bool ok;
  std::string error;
  bool unstored;  // what the backend said when asked from inside the observer
};

class ObserverTest : public StoreFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    defaults->SetStoreObserver([this](bool ok, const std::string& error) {
      // Calling back in would deadlock if the backend still held its lock.
      heard.push_back({ok, error, defaults->HasUnstored()});
      defaults->PersistentDomain(kDomain);
    });
  }
  std::vector<Heard> heard;
};

TEST_F(ObserverTest, HearsTheDelayedWriteAFlushAndASynchronize) {
  Change("size", 1);
  ASSERT_TRUE(LoopUntil([&] { return !heard.empty(); }, 5000));
  Change("size", 2);
  ASSERT_TRUE(defaults->Flush());
  Change("size", 3);
  ASSERT_TRUE(defaults->Synchronize());
  ASSERT_EQ(heard.size(), 3u);
  for (const Heard& h : heard) {
    EXPECT_TRUE(h.ok);
    EXPECT_EQ(h.error, "");
    EXPECT_FALSE(h.unstored);
  }
  EXPECT_TRUE(defaults->Flush());
  EXPECT_EQ(heard.size(), 3u) << "nothing was written, nothing is told";
  EXPECT_EQ(OnDisk(), (Dictionary{{"size", 3}}));
}

// A write that fails, or that would not read back, leaves the file, keeps the
// change for the next write and is told in one line.
TEST_F(ObserverTest, AFailedOrRefusedWriteIsToldAndKeptForTheNextOne) {
  struct Case {
    const char* name;
    std::function<void()> breakIt, mendIt;
    const char* says;
  };
  const std::string blocked = home.path() + "/Library/Preferences";
  const Case cases[] = {
      {"the folder is a file", [&] {
         std::filesystem::remove_all(blocked);
         WriteFile(blocked, "in the folder's place");
       }, [&] {
         std::filesystem::remove(blocked);
         testsupport::MakeDirs(blocked);
       }, "cannot create"},
      {"too big to read back", [&] { Change("huge", std::string(platform::plistfiles::kMaxFileSize, 'x')); },
       [&] { Change("huge", "small"); }, "refusing to write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    defaults->SetPersistentDomain(kDomain, Dictionary{{"size", 1}});
    ASSERT_TRUE(defaults->Flush());
    const std::string stored = ReadFile(PathOf());
    heard.clear();

    c.breakIt();
    Change("size", 2);
    EXPECT_FALSE(defaults->Flush());
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FALSE(heard[0].ok);
    EXPECT_NE(heard[0].error.find(c.says), std::string::npos) << heard[0].error;
    EXPECT_EQ(heard[0].error.find('\n'), std::string::npos) << heard[0].error;
    EXPECT_TRUE(heard[0].unstored);
    EXPECT_TRUE(defaults->HasUnstored());
    EXPECT_EQ(defaults->PersistentDomain(kDomain).value_or(Dictionary{}).at("size"), Value(2));
    if (testsupport::FileExists(PathOf())) {
      EXPECT_EQ(ReadFile(PathOf()), stored) << "the old file was not kept";
    }

    c.mendIt();
    ASSERT_TRUE(defaults->Flush());
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_TRUE(heard[1].ok);
    EXPECT_FALSE(defaults->HasUnstored());
    ASSERT_TRUE(OnDisk());
    EXPECT_EQ(OnDisk()->at("size"), Value(2));
  }
}

}  // namespace
