/*
 * Tests the plist user defaults backend against a temporary home. Each fixture creates
 * Library/Preferences and a backend rooted there, and checks the files through a fresh preferences
 * reader (OnDisk). Writes are deferred to the GLib default main context, so tests drive it with
 * LoopUntil and LoopFor. They count file replacements with ReplaceCounter, which must exist before
 * the writes it counts. Other cases cover a second writer, failed writes, unreadable files kept
 * aside, refused domain names and the HOME fallback.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/core/Service.h"
#include "platform/kit/UserDefaults.h"
#include "platform/plist/PlistPreferences.h"
#include "platform/plist/PlistUserDefaults.h"
#include "tests/backends/defaults/DefaultsTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using defaultstest::FilesIn;
using defaultstest::LoopFor;
using defaultstest::LoopUntil;
using defaultstest::PlistText;
using defaultstest::ReplaceCounter;
using platform::Dictionary;
using platform::UserDefaultsService;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr const char* kDomain = "com.example.pane";

class PlistUserDefaultsTest : public ::testing::Test {
 protected:
  // The folder must exist before ReplaceCounter can watch it.
  void SetUp() override { testsupport::MakeDirs(Folder()); }

  std::string Folder() const { return home.path() + "/Library/Preferences"; }
  std::string PathOf(const std::string& domain = kDomain) const { return Folder() + "/" + domain + ".plist"; }
  // What another process would read from the file now.
  std::optional<Dictionary> OnDisk(const std::string& domain = kDomain) const {
    // A new preferences object on each call, so nothing held by defaults is seen.
    return platform::MakePlistPreferences(home.path())->CopyPersistentDomain(domain);
  }

  testsupport::TempDir home;
  // Created when the fixture is constructed, before SetUp makes the folder.
  std::shared_ptr<UserDefaultsService> defaults = platform::MakePlistUserDefaults(home.path());
};

TEST_F(PlistUserDefaultsTest, EveryDefaultsObjectSharesTheProcessState) {
  // Once installed, MakePlistUserDefaults for the same home returns this backend. The last line
  // uninstalls it so other tests are unaffected.
  platform::Service<UserDefaultsService>::Install(defaults);
  EXPECT_EQ(platform::MakePlistUserDefaults(home.path()), defaults) << "a second backend would hold another state";

  auto writer = std::make_shared<platform::NSUserDefaults>();
  auto standard = platform::NSUserDefaults::standardUserDefaults();
  auto reader = std::make_shared<platform::NSUserDefaults>();
  reader->addSuiteNamed(kDomain);
  // Writer, standard and reader all see this change through the one shared state.
  writer->setPersistentDomain(Dictionary{{"size", 44}}, kDomain);
  // Seen everywhere before anything reached the disk.
  EXPECT_FALSE(FileExists(PathOf()));
  EXPECT_EQ(standard->persistentDomainForName(kDomain), (Dictionary{{"size", 44}}));
  EXPECT_EQ(reader->objectForKey("size"), platform::Value(44));

  standard->removePersistentDomainForName(kDomain);
  EXPECT_FALSE(writer->persistentDomainForName(kDomain));
  EXPECT_FALSE(reader->objectForKey("size"));
  platform::Service<UserDefaultsService>::Install(nullptr);
}

TEST_F(PlistUserDefaultsTest, SetsWithinOnePassOfTheLoopBecomeOneWrite) {
  ReplaceCounter writes(Folder(), std::string(kDomain) + ".plist");
  ASSERT_TRUE(writes.ok());
  // Fifty sets in a row without running the loop: only the last, rotation 49, should reach the
  // file.
  for (int i = 0; i < 50; ++i) defaults->SetPersistentDomain(kDomain, Dictionary{{"rotation", i}});
  EXPECT_FALSE(FileExists(PathOf())) << "written before the loop ran";

  // Waits up to five seconds for the first temporary file beside the plist.
  ASSERT_TRUE(LoopUntil([&] { return writes.Count() > 0; }, 5000));
  EXPECT_EQ(OnDisk(), (Dictionary{{"rotation", 49}}));
  // Three delays give any further scheduled write time to show up, and there must be none.
  LoopFor(3 * platform::kWriteDelayMs);
  EXPECT_EQ(writes.Count(), 1);
}

TEST_F(PlistUserDefaultsTest, ADragWritesAHandfulOfTimesAndEndsOnTheLastValue) {
  ReplaceCounter writes(Folder(), std::string(kDomain) + ".plist");
  ASSERT_TRUE(writes.ok());
  gint64 start = g_get_monotonic_time();
  // A hundred sets 10 ms apart, running the loop between them, stand in for a drag that lasts at
  // least a second.
  for (int i = 0; i < 100; ++i) {
    defaults->SetPersistentDomain(kDomain, Dictionary{{"size", i}});
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10'000);
  }
  int elapsedMs = static_cast<int>((g_get_monotonic_time() - start) / 1000);
  int during = writes.Count();
  // The disk follows the drag while it lasts, at most once per delay.
  EXPECT_GE(during, 2);
  // At most one write per kWriteDelayMs of elapsed time, plus one. If the delay were 250 ms, 1100
  // ms elapsed would allow 5.
  EXPECT_LE(during, elapsedMs / platform::kWriteDelayMs + 1);

  ASSERT_TRUE(LoopUntil([&] { return OnDisk() == Dictionary{{"size", 99}}; }, 5000));
  LoopFor(2 * platform::kWriteDelayMs);
  // At most one more write after the drag, the one carrying 99.
  EXPECT_LE(writes.Count(), during + 1);
}

TEST_F(PlistUserDefaultsTest, FlushAndDestructionWriteWithoutTheLoop) {
  ReplaceCounter writes(Folder(), std::string(kDomain) + ".plist");
  defaults->SetPersistentDomain(kDomain, Dictionary{{"status", 0}});
  defaults->SetPersistentDomain("com.example.gone", Dictionary{{"x", 1}});
  // Flush writes every pending domain synchronously, without running the loop.
  ASSERT_TRUE(defaults->Flush());
  EXPECT_EQ(OnDisk(), (Dictionary{{"status", 0}}));
  EXPECT_TRUE(FileExists(PathOf("com.example.gone")));

  defaults->SetPersistentDomain(kDomain, Dictionary{{"status", 1}});
  // nullopt removes the domain, so its file must disappear at destruction.
  defaults->SetPersistentDomain("com.example.gone", std::nullopt);
  defaults.reset();
  EXPECT_EQ(OnDisk(), (Dictionary{{"status", 1}}));
  EXPECT_FALSE(FileExists(PathOf("com.example.gone")));
  // The delayed write died with the backend; running the loop must not reach it.
  LoopFor(2 * platform::kWriteDelayMs);
  // Only kDomain writes are counted: one by Flush and one at destruction.
  EXPECT_EQ(writes.Count(), 2);
}

TEST_F(PlistUserDefaultsTest, SynchronizeWritesWhatIsHeldAndReadsWhatOthersStored) {
  // agent is a second writer on the same files.
  auto agent = platform::MakePlistPreferences(home.path());
  ASSERT_TRUE(agent->SetPersistentDomain("com.example.agent", Dictionary{{"status", 0}}));
  // A domain the backend has never set is read from disk.
  EXPECT_EQ(defaults->PersistentDomain("com.example.agent"), (Dictionary{{"status", 0}}));
  defaults->SetPersistentDomain(kDomain, Dictionary{{"shape", 2}});

  ASSERT_TRUE(agent->SetPersistentDomain("com.example.agent", Dictionary{{"status", 1}}));
  // Writes the held kDomain and rereads agent's newer file.
  ASSERT_TRUE(defaults->Synchronize());
  EXPECT_EQ(OnDisk(), (Dictionary{{"shape", 2}}));
  EXPECT_EQ(defaults->PersistentDomain("com.example.agent"), (Dictionary{{"status", 1}}));
  EXPECT_EQ(defaults->PersistentDomain(kDomain), (Dictionary{{"shape", 2}}));
}

TEST_F(PlistUserDefaultsTest, AnotherWritersNewerDomainWinsOverAnOlderUnwrittenSet) {
  defaults->SetPersistentDomain(kDomain, Dictionary{{"status", 0}, {"shape", 2}});
  auto agent = platform::MakePlistPreferences(home.path());
  // agent's store comes after the backend's unwritten set, so at Synchronize the file's version
  // wins and the held set is not written.
  ASSERT_TRUE(agent->SetPersistentDomain(kDomain, Dictionary{{"status", 1}, {"shape", 2}}));
  ASSERT_TRUE(defaults->Synchronize());
  EXPECT_EQ(OnDisk(), (Dictionary{{"status", 1}, {"shape", 2}}));
  EXPECT_EQ(defaults->PersistentDomain(kDomain), (Dictionary{{"status", 1}, {"shape", 2}}));
  // A set made after the other writer's is ours to write.
  defaults->SetPersistentDomain(kDomain, Dictionary{{"status", 0}});
  ASSERT_TRUE(defaults->Synchronize());
  EXPECT_EQ(OnDisk(), (Dictionary{{"status", 0}}));
}

TEST_F(PlistUserDefaultsTest, AFailedWriteIsReportedAndKeptForTheNextOne) {
  std::string blocked = home.path() + "/blocked";
  // A file named Library blocks creation of the Preferences folder, so the write fails.
  WriteFile(blocked + "/Library", "a file where the folder belongs");
  auto stuck = platform::MakePlistUserDefaults(blocked);
  stuck->SetPersistentDomain(kDomain, Dictionary{{"size", 7}});
  EXPECT_FALSE(stuck->Synchronize());
  // The failed change stays held rather than being dropped.
  EXPECT_EQ(stuck->PersistentDomain(kDomain), (Dictionary{{"size", 7}})) << "the change was dropped";

  // With the blocking file gone, the kept change is written.
  ASSERT_EQ(std::remove((blocked + "/Library").c_str()), 0);
  EXPECT_TRUE(stuck->Synchronize());
  EXPECT_EQ(platform::MakePlistPreferences(blocked)->CopyPersistentDomain(kDomain), (Dictionary{{"size", 7}}));
}

// A file that does not read as a dictionary is never rewritten by a read, and
// is renamed aside, bytes intact, before a store replaces or removes it.
TEST_F(PlistUserDefaultsTest, UnreadableFileIsKeptAsideBeforeAStore) {
  struct Case {
    const char* what;
    std::string bytes;
    bool remove;
  };
  // Each case's bytes do not parse as a dictionary, and remove stores nullopt instead of a
  // dictionary. The cut-short case keeps 70 characters, which ends inside the root element.
  const Case cases[] = {
      {"garbage", "not a property list \x01\x02", false},
      {"array root", PlistText("<array><string>a</string></array>"), false},
      {"empty file", "", false},
      {"cut short", PlistText("<dict><key>size</key><integer>4").substr(0, 70), false},
      {"garbage, domain removed", "{{{", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir caseHome;
    std::string folder = caseHome.path() + "/Library/Preferences";
    std::string path = folder + "/" + kDomain + ".plist";
    WriteFile(path, c.bytes);
    auto d = platform::MakePlistUserDefaults(caseHome.path());

    // Reading the file, and synchronizing with nothing set, must leave the file and the folder as
    // they were.
    EXPECT_EQ(d->PersistentDomain(kDomain), Dictionary()) << "reads as an empty domain";
    EXPECT_TRUE(d->Synchronize());
    EXPECT_EQ(d->PersistentDomain(kDomain), Dictionary());
    EXPECT_EQ(ReadFile(path), c.bytes);
    EXPECT_EQ(FilesIn(folder).size(), 1u) << "a read moved or copied the file";

    d->SetPersistentDomain(kDomain, c.remove ? std::nullopt : std::optional<Dictionary>(Dictionary{{"size", 9}}));
    ASSERT_TRUE(d->Synchronize());
    std::vector<std::string> names = FilesIn(folder);
    // An aside keeps the file name followed by ".unparseable-". Exactly one aside must exist,
    // holding the original bytes.
    std::string asidePrefix = std::string(kDomain) + ".plist.unparseable-";
    std::vector<std::string> asides;
    for (const auto& name : names)
      if (name.rfind(asidePrefix, 0) == 0) asides.push_back(name);
    ASSERT_EQ(asides.size(), 1u);
    EXPECT_EQ(ReadFile(folder + "/" + asides[0]), c.bytes);
    if (c.remove)
      EXPECT_FALSE(FileExists(path));
    else
      EXPECT_EQ(platform::MakePlistPreferences(caseHome.path())->CopyPersistentDomain(kDomain),
                (Dictionary{{"size", 9}}));
  }
}

TEST_F(PlistUserDefaultsTest, SecondAsideInTheSameSecondDoesNotReplaceTheFirst) {
  // Each pass writes garbage, makes the backend forget it, then stores over it, so two asides are
  // made in quick succession and both must survive under distinct names.
  for (const char* bytes : {"first garbage", "second garbage"}) {
    WriteFile(PathOf(), bytes);
    ASSERT_TRUE(defaults->Synchronize());  // forget what was read before
    defaults->SetPersistentDomain(kDomain, Dictionary{{"size", 1}});
    ASSERT_TRUE(defaults->Synchronize());
  }
  std::vector<std::string> kept;
  for (const auto& name : FilesIn(Folder()))
    if (name != std::string(kDomain) + ".plist") kept.push_back(ReadFile(Folder() + "/" + name));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"first garbage", "second garbage"}));
}

TEST_F(PlistUserDefaultsTest, DictionaryWithContentsOfFileTakesOnlyADictionaryRoot) {
  std::string binary = Folder() + "/binary.plist";
  {
    // Builds a binary plist with libplist, so that both binary and XML files are read.
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "Path", plist_new_string("/Applications/X.app"));
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bin, &length);
    WriteFile(binary, std::string(bin, length));
    plist_to_bin_free(bin);
    plist_free(dict);
  }
  WriteFile(Folder() + "/xml.plist", PlistText("<dict><key>Hide</key><false/></dict>"));
  WriteFile(Folder() + "/array.plist", PlistText("<array><dict/></array>"));
  WriteFile(Folder() + "/garbage.plist", "\xff\xfe garbage");
  WriteFile(Folder() + "/empty.plist", "");
  WriteFile(Folder() + "/string.plist", PlistText("<string>loose</string>"));

  // Only a dictionary root yields a value. Other roots, unparseable, empty or missing files, a
  // folder and an empty path all give nullopt.
  const std::pair<std::string, std::optional<Dictionary>> cases[] = {
      {binary, Dictionary{{"Path", "/Applications/X.app"}}},
      {Folder() + "/xml.plist", Dictionary{{"Hide", false}}},
      {Folder() + "/array.plist", std::nullopt},
      {Folder() + "/garbage.plist", std::nullopt},
      {Folder() + "/empty.plist", std::nullopt},
      {Folder() + "/string.plist", std::nullopt},
      {Folder() + "/missing.plist", std::nullopt},
      {Folder(), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(defaults->DictionaryWithContentsOfFile(path), expected) << path;

  // Read from the file, not from what the process holds.
  defaults->SetPersistentDomain("xml", Dictionary{{"Hide", true}});
  EXPECT_EQ(defaults->DictionaryWithContentsOfFile(Folder() + "/xml.plist"), (Dictionary{{"Hide", false}}));
}

TEST_F(PlistUserDefaultsTest, DomainNamesThatAreNotFileNamesAreRefused) {
  // Empty names, dot names and names with a slash do not name one file in Folder(), so sets to
  // them are dropped.
  for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
    defaults->SetPersistentDomain(name, Dictionary{{"k", 1}});
    EXPECT_FALSE(defaults->PersistentDomain(name)) << name;
  }
  EXPECT_TRUE(defaults->Synchronize());
  EXPECT_TRUE(FilesIn(Folder()).empty());
  // "../escape" would otherwise resolve to this file in Library.
  EXPECT_FALSE(FileExists(home.path() + "/Library/escape.plist"));
}

TEST_F(PlistUserDefaultsTest, HomeIsTheUsersWhenNoneIsGiven) {
  EXPECT_EQ(defaults->HomeDirectory(), home.path());
  // HOME is process-wide, so it is saved here and restored at the end.
  const char* saved = std::getenv("HOME");
  std::string savedHome = saved ? saved : "";
  testsupport::TempDir other;
  setenv("HOME", other.path().c_str(), 1);
  // With no home given, the backend uses HOME.
  auto fromEnvironment = platform::MakePlistUserDefaults();
  EXPECT_EQ(fromEnvironment->HomeDirectory(), other.path());
  fromEnvironment->SetPersistentDomain(kDomain, Dictionary{{"k", 1}});
  EXPECT_TRUE(fromEnvironment->Synchronize());
  EXPECT_TRUE(FileExists(other.path() + "/Library/Preferences/" + kDomain + ".plist"));
  if (saved)
    setenv("HOME", savedHome.c_str(), 1);
  else
    unsetenv("HOME");
}

}  // namespace
