// The files as the user keeps them: links into a dotfiles folder, owners and
// groups, a passing error that says nothing of the file, and a ledger that
// cannot be read or written. Each writer as it really stores: the window its
// whole form, the agent its whole record after the hot key.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

namespace fs = std::filesystem;
using defaultstest::LoopUntil;
using defaultstest::PlistText;
using platform::Dictionary;
using platform::Value;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr const char* kSettings = "com.example.user";

// The agent's whole record as its hot key stores it, and the window's form.
const Dictionary kRecord{{"status", 1}, {"shape", 3}, {"size", 44}, {"opacity", 50}};

enum class Writer { Window, Agent };

std::string NameOf(Writer w) { return w == Writer::Window ? "Window" : "Agent"; }

class UserFiles : public ::testing::Test {
 public:
  std::string Folder() const { return home.path() + "/Library/Preferences"; }
  std::string PathOf(const std::string& domain) const { return Folder() + "/" + domain + ".plist"; }

  // One change of key by the writer, stored at once as it would be; true
  // when nothing is left held.
  bool Store(Writer w, const std::string& domain, const std::string& key, const Value& value) {
    if (w == Writer::Agent) {
      Dictionary record = agent->CopyPersistentDomain(domain).value_or(kRecord);
      record[key] = value;
      for (const auto& [k, v] : record) agent->SetAppValue(k, v, domain);
      return agent->AppSynchronize(domain) && !agent->HasUnstored(domain);
    }
    Dictionary form = defaults->PersistentDomain(domain).value_or(kRecord);
    form[key] = value;
    defaults->SetPersistentDomain(domain, form);
    return defaults->Flush() && !defaults->HasUnstored();
  }

  std::vector<std::string> AsidesIn(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().find(".unparseable-") != std::string::npos)
        names.push_back(e.path().filename().string());
    return names;
  }

  testsupport::TempDir home;
  std::shared_ptr<platform::UserDefaultsService> defaults = platform::MakePlistUserDefaults(home.path());
  std::shared_ptr<platform::PreferencesService> agent = platform::MakePlistPreferences(home.path());
};

// ---------------------------------------------------------------- links

struct LinkCase {
  std::string name;
  Writer writer;
  std::string domain;
  bool relative;
  bool dangling;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkTest : public UserFiles, public ::testing::WithParamInterface<LinkCase> {};

// The domain file is a link into a dotfiles folder: the store lands in the
// target, in place, and the link stays as it was. A dangling link's target is
// created.
TEST_P(LinkTest, TheStoreWritesTheTargetAndKeepsTheLink) {
  const LinkCase& c = GetParam();
  const std::string dotfiles = home.path() + "/dotfiles";
  const std::string target = dotfiles + "/" + c.domain + ".plist";
  testsupport::MakeDirs(dotfiles);
  testsupport::MakeDirs(Folder());
  if (!c.dangling) WriteFile(target, PlistText("<dict><key>note</key><string>mine</string></dict>"));
  const std::string link = c.relative ? "../../dotfiles/" + c.domain + ".plist" : target;
  fs::create_symlink(link, PathOf(c.domain));

  ASSERT_TRUE(Store(c.writer, c.domain, "size", 100));
  ASSERT_TRUE(fs::is_symlink(PathOf(c.domain))) << "the link was replaced";
  EXPECT_EQ(fs::read_symlink(PathOf(c.domain)).string(), link);
  auto stored = platform::MakePlistPreferences(home.path())->CopyPersistentDomain(c.domain);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("size"), Value(100));
  EXPECT_EQ(stored->count("note"), c.dangling ? 0u : 1u);
  // Nothing left beside the target but the file itself.
  EXPECT_EQ(defaultstest::FilesIn(dotfiles), std::vector<std::string>{c.domain + ".plist"});
  for (const auto& e : fs::directory_iterator(dotfiles))
    EXPECT_EQ(e.path().filename().string(), c.domain + ".plist") << "left behind";
}

std::vector<LinkCase> LinkCases() {
  std::vector<LinkCase> cases;
  for (Writer w : {Writer::Window, Writer::Agent})
    for (const std::string domain : {std::string(kSettings), std::string("loginwindow")}) {
      if (w == Writer::Agent && domain == "loginwindow") continue;  // the window's alone
      for (bool relative : {false, true})
        for (bool dangling : {false, true})
          cases.push_back({NameOf(w) + (domain == kSettings ? "Settings" : "LoginWindow") +
                               (relative ? "Relative" : "Absolute") + (dangling ? "Dangling" : ""),
                           w, domain, relative, dangling});
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Store, LinkTest, ::testing::ValuesIn(LinkCases()),
                         [](const auto& info) { return info.param.name; });

// A dangling link into a folder that is not there: the store fails, says so
// naming the file, and creates nothing.
TEST_F(UserFiles, ALinkIntoAMissingFolderFailsWithAClearMessage) {
  testsupport::MakeDirs(Folder());
  fs::create_symlink(home.path() + "/gone/settings.plist", PathOf(kSettings));
  std::string told;
  defaults->SetStoreObserver([&](bool ok, const std::string& error) { told = ok ? "" : error; });
  EXPECT_FALSE(Store(Writer::Window, kSettings, "size", 100));
  EXPECT_EQ(told, "cannot write " + PathOf(kSettings) + ": its link points into " + home.path() +
                      "/gone, which is no folder");
  EXPECT_FALSE(fs::exists(home.path() + "/gone"));
  EXPECT_TRUE(fs::is_symlink(PathOf(kSettings)));
  defaults->SetStoreObserver({});
}

// ---------------------------------------------------------------- owner, group and mode

// Another user's file, shared through a group: a store by root keeps owner,
// group, mode and format.
TEST_F(UserFiles, OwnerGroupModeAndFormatAreKept) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  for (Writer w : {Writer::Window, Writer::Agent}) {
    SCOPED_TRACE(NameOf(w));
    ASSERT_NO_FATAL_FAILURE(storetest::WriteWithPython("binary", PathOf(kSettings), "{'note': 'mine', 'size': 44}"));
    ASSERT_EQ(chown(PathOf(kSettings).c_str(), 1000, 100), 0);
    ASSERT_EQ(chmod(PathOf(kSettings).c_str(), 0640), 0);
    ASSERT_TRUE(Store(w, kSettings, "size", w == Writer::Window ? 100 : 101));
    struct stat st {};
    ASSERT_EQ(stat(PathOf(kSettings).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_gid, 100u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(storetest::DumpWithPython(PathOf(kSettings)).at(0), "format:binary");
  }
}

// ---------------------------------------------------------------- a passing error

// Every new descriptor of this process but one fails, as in a process at its
// limit: the lock takes the last, and the read of the file fails.
class OneDescriptorLeft {
 public:
  OneDescriptorLeft() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int lowest = dup(0);
    close(lowest);
    const rlimit one{static_cast<rlim_t>(lowest + 1), saved_.rlim_max};
    setrlimit(RLIMIT_NOFILE, &one);
  }
  ~OneDescriptorLeft() { setrlimit(RLIMIT_NOFILE, &saved_); }
  OneDescriptorLeft(const OneDescriptorLeft&) = delete;
  OneDescriptorLeft& operator=(const OneDescriptorLeft&) = delete;

 private:
  rlimit saved_{};
};

// A read that fails for want of a descriptor says nothing of the file: it is
// not set aside or converted, and the held change is stored once the process
// has descriptors again.
TEST_F(UserFiles, APassingReadErrorSetsNothingAsideAndTheChangeIsStoredLater) {
  for (Writer w : {Writer::Window, Writer::Agent}) {
    SCOPED_TRACE(NameOf(w));
    ASSERT_NO_FATAL_FAILURE(storetest::WriteWithPython("binary", PathOf(kSettings), "{'note': 'mine', 'size': 44}"));
    ASSERT_EQ(chmod(PathOf(kSettings).c_str(), 0640), 0);
    const int size = w == Writer::Window ? 100 : 101;
    Dictionary form = defaults->PersistentDomain(kSettings).value_or(Dictionary{});
    form["size"] = size;
    if (w == Writer::Window)
      defaults->SetPersistentDomain(kSettings, form);
    else
      for (const auto& [k, v] : form) agent->SetAppValue(k, v, kSettings);
    testing::internal::CaptureStderr();
    {
      OneDescriptorLeft limit;
      EXPECT_FALSE(w == Writer::Window ? defaults->Flush() : agent->AppSynchronize(kSettings));
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot read " + PathOf(kSettings) + " (Too many open files)"), std::string::npos) << said;
    EXPECT_EQ(said.find("unparseable"), std::string::npos) << said;
    EXPECT_TRUE(AsidesIn(Folder()).empty());
    ASSERT_TRUE(LoopUntil([&] { return !defaults->HasUnstored() && !agent->HasUnstored(kSettings); }, 8000))
        << "nothing tried again";
    EXPECT_TRUE(AsidesIn(Folder()).empty());
    EXPECT_EQ(storetest::DumpWithPython(PathOf(kSettings)),
              (std::vector<std::string>{"format:binary", "note\tstring:'mine'", "size\tint:" + std::to_string(size)}));
    struct stat st {};
    ASSERT_EQ(stat(PathOf(kSettings).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// ---------------------------------------------------------------- the ledger

struct LedgerTrap {
  std::string name;
  std::function<bool(const std::string& ledger)> make;  // false: cannot be made here
  const char* after;  // how the ledger begins after three stores; null: as it was
  Writer writer = Writer::Window;
};

void PrintTo(const LedgerTrap& c, std::ostream* os) { *os << c.name; }

class LedgerTrapTest : public UserFiles, public ::testing::WithParamInterface<LedgerTrap> {};

// A ledger that cannot be read or written costs one line: each store stands,
// nothing is held or tried again, and a ledger that can be written again
// reads back.
TEST_P(LedgerTrapTest, CostsOneLineAndNoStore) {
  const LedgerTrap& c = GetParam();
  testsupport::MakeDirs(Folder());
  WriteFile(PathOf(kSettings), PlistText("<dict><key>size</key><integer>44</integer></dict>"));
  const std::string ledger = Folder() + "/." + kSettings + ".plist.ledger";
  if (!c.make(ledger)) GTEST_SKIP() << "cannot make " << c.name << " here";
  testing::internal::CaptureStderr();
  for (int size : {100, 101, 100}) ASSERT_TRUE(Store(c.writer, kSettings, "size", size)) << size;
  const std::string said = testing::internal::GetCapturedStderr();
  int lines = 0;
  for (char ch : said) lines += ch == '\n';
  EXPECT_EQ(lines, 1) << said;
  EXPECT_NE(said.find(ledger), std::string::npos) << said;
  EXPECT_EQ(platform::MakePlistPreferences(home.path())->CopyPersistentDomain(kSettings)->at("size"), Value(100));
  if (c.after) EXPECT_TRUE(ReadFile(ledger).starts_with(c.after)) << ReadFile(ledger);
  testsupport::RunCommand({"chattr", "-i", ledger});
}

std::vector<LedgerTrap> LedgerTraps() {
  const LedgerTrap traps[] = {
      {"Folder", [](const std::string& p) { return fs::create_directory(p); }, nullptr},
      {"Immutable",
       [](const std::string& p) {
         WriteFile(p, "generation 1 -\n");
         int status = -1;
         testsupport::RunCommand({"chattr", "+i", p}, {}, &status);
         FILE* f = std::fopen(p.c_str(), "a");
         if (f) std::fclose(f);
         return status == 0 && !f;
       },
       "generation 1 -\n"},
      {"GenerationNearTheTop",
       [](const std::string& p) {
         WriteFile(p, "generation 18446744073709551614 -\n18446744073709551614 - size\n");
         return true;
       },
       "generation 3 "},
      {"Damaged", [](const std::string& p) { WriteFile(p, "generation x\n"); return true; }, "generation 3 "},
  };
  std::vector<LedgerTrap> cases;
  for (Writer w : {Writer::Window, Writer::Agent})
    for (LedgerTrap t : traps) {
      t.name = NameOf(w) + t.name;
      t.writer = w;
      cases.push_back(t);
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Store, LedgerTrapTest, ::testing::ValuesIn(LedgerTraps()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
