// Files near the size either program reads: a binary domain whose shared
// string unfolds to far more as XML, and login items of 50,000 entries.
// Whatever is written must read back; what cannot is refused, the file kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pane/TarnelloPref.h"
#include "platform/core/Service.h"
#include "platform/plist/PlistFiles.h"
#include "platform/plist/PlistPreferences.h"
#include "platform/plist/PlistUserDefaults.h"
#include "tests/backends/store/StoreTestSupport.h"

namespace {

using platform::Dictionary;
using platform::plistfiles::ReadStatus;
using storetest::DumpWithPython;
using storetest::WriteWithPython;
using testsupport::ReadFile;

constexpr const char* kDomain = "com.example.store";
constexpr const char* kAgent = "/opt/Tarnello.prefPane/Contents/Resources/TarnelloAgent.app";

ReadStatus ReadBack(const std::string& path) {
  platform::plistfiles::Tree tree;
  return platform::plistfiles::ReadDictionaryFile(path, &tree);
}

enum class Writer { AgentKey, AgentDomain, PaneDefaults };

struct SizeCase {
  const char* name;
  Writer writer;
};

class SharedStringTest : public ::testing::TestWithParam<SizeCase> {
 protected:
  std::string PathOf() const { return home.path() + "/Library/Preferences/" + kDomain + ".plist"; }
  // Sets "status" to 0 by the writer; true when it says it stored.
  bool Store(const Dictionary& extra = {}) {
    switch (GetParam().writer) {
      case Writer::AgentKey: {
        auto prefs = platform::MakePlistPreferences(home.path());
        prefs->SetAppValue("status", 0, kDomain);
        for (const auto& [key, value] : extra) prefs->SetAppValue(key, value, kDomain);
        return prefs->AppSynchronize(kDomain);
      }
      case Writer::AgentDomain: {
        auto prefs = platform::MakePlistPreferences(home.path());
        Dictionary domain = prefs->CopyPersistentDomain(kDomain).value_or(Dictionary{});
        domain["status"] = 0;
        for (const auto& [key, value] : extra) domain[key] = value;
        return prefs->SetPersistentDomain(kDomain, domain);
      }
      case Writer::PaneDefaults: {
        auto defaults = platform::MakePlistUserDefaults(home.path());
        Dictionary domain = defaults->PersistentDomain(kDomain).value_or(Dictionary{});
        domain["status"] = 0;
        for (const auto& [key, value] : extra) domain[key] = value;
        defaults->SetPersistentDomain(kDomain, domain);
        return defaults->Synchronize();
      }
    }
    return false;
  }

  testsupport::TempDir home;
};

// 14 kB of text shared 100 times: 1.4 MB as XML, a few kB as binary. A
// rewrite keeps it binary, and so it reads back.
TEST_P(SharedStringTest, ABinaryFileStaysBinaryAndReadsBack) {
  ASSERT_NO_FATAL_FAILURE(WriteWithPython("binary", PathOf(),
                                          "{'status': 1, 'blob': ['x' * 14000] * 100, "
                                          "'when': datetime.datetime(2020, 1, 1)}"));
  ASSERT_LT(ReadFile(PathOf()).size(), 64u * 1024);
  std::vector<std::string> expected = DumpWithPython(PathOf());
  for (auto& line : expected)
    if (line.rfind("status\t", 0) == 0) line = "status\tint:0";

  ASSERT_TRUE(Store());
  EXPECT_EQ(ReadBack(PathOf()), ReadStatus::Ok);
  EXPECT_EQ(DumpWithPython(PathOf()), expected);
}

// An XML file that would outgrow what is read back is refused, and stays.
TEST_P(SharedStringTest, AnXmlFileThatWouldNotReadBackIsRefusedAndKept) {
  ASSERT_NO_FATAL_FAILURE(WriteWithPython("xml", PathOf(), "{'status': 1, 'blob': 'x' * 700000}"));
  const std::string before = ReadFile(PathOf());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Store({{"more", std::string(400000, 'y')}}));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("refusing to write " + PathOf()), std::string::npos) << err;
  EXPECT_TRUE(ReadFile(PathOf()) == before) << "the file was touched";
}

INSTANTIATE_TEST_SUITE_P(Store, SharedStringTest,
                         ::testing::Values(SizeCase{"AgentKey", Writer::AgentKey},
                                           SizeCase{"AgentDomain", Writer::AgentDomain},
                                           SizeCase{"PaneDefaults", Writer::PaneDefaults}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- 50,000 login items

struct LoginCase {
  const char* name;
  const char* entry;  // the one entry the binary file shares 50,000 times, as Python
  bool storable;
};

class ManyLoginItemsTest : public ::testing::TestWithParam<LoginCase> {
 protected:
  std::string PathOf() const { return home.path() + "/Library/Preferences/loginwindow.plist"; }
  testsupport::TempDir home;
};

// The agent goes first and everything else stays, or, when the list could not
// be stored so that it reads back, the file stays and one line says why.
TEST_P(ManyLoginItemsTest, TheAgentGoesFirstOrOneLineSaysWhyNot) {
  const LoginCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(WriteWithPython("binary", PathOf(),
                                          std::string("{'AutoLaunchedApplicationDictionary': [") + c.entry +
                                              "] * 50000, 'LastLogin': datetime.datetime(2020, 1, 1)}"));
  const std::string before = ReadFile(PathOf());
  ASSERT_EQ(ReadBack(PathOf()), ReadStatus::Ok);
  const std::vector<std::string> dumped = DumpWithPython(PathOf());

  auto defaults = platform::MakePlistUserDefaults(home.path());
  platform::Service<platform::UserDefaultsService>::Install(defaults);
  testing::internal::CaptureStderr();
  {
    TarnelloPref pane;
    pane.TarnelloAgentPath = kAgent;
    pane.addTarnelloToStartupItems();
  }
  std::string err = testing::internal::GetCapturedStderr();
  platform::Service<platform::UserDefaultsService>::Install(nullptr);

  if (!c.storable) {
    EXPECT_TRUE(ReadFile(PathOf()) == before) << "the file was touched";
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("refusing to write " + PathOf()), std::string::npos) << err;
    // Held, not stored, and not tried again by the next write of another domain.
    EXPECT_TRUE(defaults->HasUnstored());
    testing::internal::CaptureStderr();
    defaults->SetPersistentDomain("com.example.other", Dictionary{{"k", 1}});
    EXPECT_TRUE(defaults->Flush());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(ReadFile(PathOf()) == before) << "the file was touched";
    return;
  }
  EXPECT_EQ(err, "");
  EXPECT_EQ(ReadBack(PathOf()), ReadStatus::Ok);
  std::vector<std::string> expected = dumped;
  const std::string list = "AutoLaunchedApplicationDictionary\t[";
  for (auto& line : expected)
    if (line.rfind(list, 0) == 0)
      line = list + "{'Hide'=bool:False,'Path'=string:'" + kAgent + "'}," + line.substr(list.size());
  const std::vector<std::string> after = DumpWithPython(PathOf());
  ASSERT_EQ(after.size(), expected.size());
  ASSERT_FALSE(after.empty()) << "plistlib read nothing";
  EXPECT_EQ(after[0], "format:binary");
  for (size_t i = 0; i < after.size(); ++i)
    EXPECT_TRUE(after[i] == expected[i]) << "line " << i << " differs, beginning " << after[i].substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Store, ManyLoginItemsTest,
    ::testing::Values(LoginCase{"PathAndHide", "{'Path': '/opt/Other.app', 'Hide': True}", true},
                      LoginCase{"WithAliasData", "{'Path': '/opt/Other.app', 'Hide': False, 'AliasData': b'abcd'}", true},
                      // Unshared, 50,000 entries of four keys take more than 1 MiB.
                      LoginCase{"UnsharedTooBig",
                                "{'Path': '/opt/Other.app', 'Hide': False, 'AliasData': b'abcd', 'Name': 'Other'}",
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
