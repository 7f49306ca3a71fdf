#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <limits>

#include "platform/plist/PlistPreferences.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr const char* kDomain = "com.example.test";

std::string Plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body +
         "</dict>\n</plist>\n";
}

class PlistPreferencesTest : public ::testing::Test {
 protected:
  std::string Folder() const { return home.path() + "/Library/Preferences"; }
  std::string PathOf(const std::string& domain = kDomain) const { return Folder() + "/" + domain + ".plist"; }
  std::shared_ptr<platform::PreferencesService> Fresh() const { return platform::MakePlistPreferences(home.path()); }

  testsupport::TempDir home;
  std::shared_ptr<platform::PreferencesService> prefs = Fresh();
};

TEST_F(PlistPreferencesTest, MissingDomainReadsAsNothingAndCreatesNoFile) {
  EXPECT_FALSE(prefs->CopyAppValue("k", kDomain));
  EXPECT_FALSE(prefs->CopyPersistentDomain(kDomain));
  EXPECT_TRUE(prefs->AppSynchronize(kDomain)) << "nothing pending is not a failure";
  EXPECT_FALSE(FileExists(PathOf()));
}

TEST_F(PlistPreferencesTest, EveryTypeRoundTripsThroughTheFile) {
  const Dictionary values{
      {"int", 42},
      {"negative", -7},
      {"int32min", std::numeric_limits<int32_t>::min()},
      {"wide", static_cast<long long>(1) << 40},
      {"yes", true},
      {"no", false},
      {"real", 0.1},
      {"wholeReal", 3.0},
      {"text", "F12 <&> \"é\" \t end"},
      {"emptyText", ""},
      {"dict", Dictionary{{"a", 1}, {"nested", Dictionary{{"b", "c"}}}}},
      {"array", Array{Value(1), Value("two"), Value(Array{}), Value(Dictionary{})}},
  };
  for (const auto& [key, value] : values) prefs->SetAppValue(key, value, kDomain);
  // Pending sets are visible to this process before the write.
  EXPECT_EQ(prefs->CopyAppValue("text", kDomain), values.at("text"));
  ASSERT_TRUE(prefs->AppSynchronize(kDomain));

  auto other = Fresh();
  for (const auto& [key, value] : values) EXPECT_EQ(other->CopyAppValue(key, kDomain), value) << key;
  EXPECT_EQ(other->CopyPersistentDomain(kDomain), values);
}

TEST_F(PlistPreferencesTest, FileUsesThePlainXmlElements) {
  prefs->SetAppValue("size", 44, kDomain);
  prefs->SetAppValue("key", "F12", kDomain);
  prefs->SetAppValue("on", true, kDomain);
  prefs->SetAppValue("off", false, kDomain);
  prefs->SetAppValue("alpha", 0.5, kDomain);
  ASSERT_TRUE(prefs->AppSynchronize(kDomain));
  std::string xml = ReadFile(PathOf());
  for (const char* piece : {"<key>size</key>", "<integer>44</integer>", "<string>F12</string>", "<true/>",
                            "<false/>", "<real>0.5</real>", "<plist version=\"1.0\">"})
    EXPECT_NE(xml.find(piece), std::string::npos) << piece << " missing from\n" << xml;
}

TEST_F(PlistPreferencesTest, SynchronizeMergesOverWhatOthersWroteMeanwhile) {
  WriteFile(PathOf(), Plist("<key>mine</key><integer>1</integer>\n"));
  EXPECT_EQ(prefs->CopyAppValue("mine", kDomain), Value(1));  // loads the cache
  // Someone else writes keys, including types this layer has no Value for.
  WriteFile(PathOf(), Plist("<key>mine</key><integer>1</integer>\n"
                            "<key>theirs</key><string>kept</string>\n"
                            "<key>when</key><date>2020-05-06T07:08:09Z</date>\n"
                            "<key>blob</key><data>AAEC</data>\n"));
  EXPECT_FALSE(prefs->CopyAppValue("theirs", kDomain)) << "reads come from the cache until a synchronise";
  prefs->SetAppValue("mine", 2, kDomain);
  prefs->SetAppValue("added", "new", kDomain);
  ASSERT_TRUE(prefs->AppSynchronize(kDomain));

  std::string xml = ReadFile(PathOf());
  EXPECT_NE(xml.find("<date>2020-05-06T07:08:09Z</date>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<data>"), std::string::npos) << xml;
  auto other = Fresh();
  EXPECT_EQ(other->CopyAppValue("mine", kDomain), Value(2));
  EXPECT_EQ(other->CopyAppValue("theirs", kDomain), Value("kept"));
  EXPECT_EQ(other->CopyAppValue("added", kDomain), Value("new"));
  EXPECT_FALSE(other->CopyAppValue("when", kDomain)) << "a date has no Value";
  // The synchronise refreshed this process's cache as well.
  EXPECT_EQ(prefs->CopyAppValue("theirs", kDomain), Value("kept"));
}

TEST_F(PlistPreferencesTest, SynchronizeWithNothingPendingRereads) {
  EXPECT_FALSE(prefs->CopyAppValue("k", kDomain));
  WriteFile(PathOf(), Plist("<key>k</key><integer>5</integer>\n"));
  EXPECT_FALSE(prefs->CopyAppValue("k", kDomain));
  EXPECT_TRUE(prefs->AppSynchronize(kDomain));
  EXPECT_EQ(prefs->CopyAppValue("k", kDomain), Value(5));
}

TEST_F(PlistPreferencesTest, SettingNoneRemovesTheKey) {
  WriteFile(PathOf(), Plist("<key>gone</key><integer>1</integer><key>stays</key><integer>2</integer>\n"));
  prefs->SetAppValue("gone", std::nullopt, kDomain);
  EXPECT_FALSE(prefs->CopyAppValue("gone", kDomain)) << "a pending removal hides the stored value";
  ASSERT_TRUE(prefs->AppSynchronize(kDomain));
  EXPECT_EQ(Fresh()->CopyPersistentDomain(kDomain), (Dictionary{{"stays", 2}}));
}

TEST_F(PlistPreferencesTest, WritesLeaveNoTemporaryFiles) {
  for (int i = 0; i < 3; ++i) {
    prefs->SetAppValue("n", i, kDomain);
    ASSERT_TRUE(prefs->AppSynchronize(kDomain));
  }
  ASSERT_TRUE(prefs->SetPersistentDomain("com.example.other", Dictionary{{"a", 1}}));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Folder()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"com.example.other.plist", "com.example.test.plist"}));
}

TEST_F(PlistPreferencesTest, FailedWriteKeepsThePendingChanges) {
  // A file where the folder should be makes every write fail, even as root.
  WriteFile(home.path() + "/Library/Preferences", "not a folder");
  prefs->SetAppValue("k", 1, kDomain);
  EXPECT_FALSE(prefs->AppSynchronize(kDomain));
  EXPECT_FALSE(prefs->SetPersistentDomain(kDomain, Dictionary{{"x", 1}}));
  EXPECT_EQ(prefs->CopyAppValue("k", kDomain), Value(1));

  std::filesystem::remove(home.path() + "/Library/Preferences");
  EXPECT_TRUE(prefs->AppSynchronize(kDomain));
  EXPECT_EQ(Fresh()->CopyAppValue("k", kDomain), Value(1));
}

struct BadFile {
  const char* name;
  const char* content;
};

class PlistPreferencesBadFileTest : public PlistPreferencesTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(PlistPreferencesBadFileTest, ReadsEmptyAndIsNeverRewrittenByReads) {
  const std::string content = GetParam().content;
  WriteFile(PathOf(), content);
  EXPECT_FALSE(prefs->CopyAppValue("k", kDomain));
  EXPECT_EQ(prefs->CopyPersistentDomain(kDomain), Dictionary{});
  EXPECT_TRUE(prefs->AppSynchronize(kDomain));
  EXPECT_EQ(ReadFile(PathOf()), content);

  // Writing the domain is what the user asked for: it replaces the bad file.
  prefs->SetAppValue("k", 1, kDomain);
  ASSERT_TRUE(prefs->AppSynchronize(kDomain));
  EXPECT_EQ(Fresh()->CopyPersistentDomain(kDomain), (Dictionary{{"k", 1}}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlistPreferencesBadFileTest,
    ::testing::Values(BadFile{"Garbage", "this is not a property list"}, BadFile{"Empty", ""},
                      BadFile{"Truncated", "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n<key>k</key>"},
                      BadFile{"ArrayRoot", "<plist version=\"1.0\"><array><integer>1</integer></array></plist>"},
                      BadFile{"StringRoot", "<plist version=\"1.0\"><string>x</string></plist>"},
                      BadFile{"BinaryHeaderOnly", "bplist00"}),
    [](const auto& info) { return std::string(info.param.name); });

struct DomainName {
  const char* name;
  std::string domain;
};

class PlistPreferencesDomainNameTest : public PlistPreferencesTest,
                                       public ::testing::WithParamInterface<DomainName> {};

TEST_P(PlistPreferencesDomainNameTest, IsRefused) {
  const std::string domain = GetParam().domain;
  // A file the name would reach if it were taken as a path.
  WriteFile(home.path() + "/Library/escaped.plist", Plist("<key>k</key><integer>1</integer>\n"));
  EXPECT_FALSE(prefs->CopyAppValue("k", domain));
  prefs->SetAppValue("k", 2, domain);
  EXPECT_FALSE(prefs->AppSynchronize(domain));
  EXPECT_FALSE(prefs->CopyPersistentDomain(domain));
  EXPECT_FALSE(prefs->SetPersistentDomain(domain, Dictionary{{"k", 3}}));
  EXPECT_FALSE(prefs->SetPersistentDomain(domain, std::nullopt));
  EXPECT_EQ(ReadFile(home.path() + "/Library/escaped.plist"), Plist("<key>k</key><integer>1</integer>\n"));
  EXPECT_FALSE(FileExists(Folder())) << "nothing was written";
}

INSTANTIATE_TEST_SUITE_P(Names, PlistPreferencesDomainNameTest,
                         ::testing::Values(DomainName{"Empty", ""}, DomainName{"Dot", "."}, DomainName{"DotDot", ".."},
                                           DomainName{"Parent", "../escaped"}, DomainName{"Slash", "a/b"},
                                           DomainName{"Absolute", "/tmp/x"}, DomainName{"Nul", std::string("a\0b", 3)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlistPreferencesTest, PersistentDomainReplacesAndRemovesTheWholeDomain) {
  WriteFile(PathOf(), Plist("<key>old</key><integer>1</integer>\n"));
  prefs->SetAppValue("pending", 1, kDomain);
  const Dictionary domain{{"a", 1}, {"b", Dictionary{{"c", "d"}}}};
  ASSERT_TRUE(prefs->SetPersistentDomain(kDomain, domain));
  EXPECT_EQ(Fresh()->CopyPersistentDomain(kDomain), domain);
  EXPECT_FALSE(prefs->CopyAppValue("old", kDomain));
  EXPECT_FALSE(prefs->CopyAppValue("pending", kDomain)) << "replacing the domain drops older pending sets";
  EXPECT_EQ(prefs->CopyAppValue("a", kDomain), Value(1));
  ASSERT_TRUE(prefs->AppSynchronize(kDomain));
  EXPECT_EQ(Fresh()->CopyPersistentDomain(kDomain), domain);

  ASSERT_TRUE(prefs->SetPersistentDomain(kDomain, std::nullopt));
  EXPECT_FALSE(FileExists(PathOf()));
  EXPECT_FALSE(prefs->CopyAppValue("a", kDomain));
  EXPECT_FALSE(prefs->CopyPersistentDomain(kDomain));
  EXPECT_TRUE(prefs->SetPersistentDomain(kDomain, std::nullopt)) << "removing a missing domain is no failure";
}

TEST_F(PlistPreferencesTest, CopyPersistentDomainReadsFreshAndRefreshesTheCache) {
  WriteFile(PathOf(), Plist("<key>k</key><integer>1</integer>\n"));
  EXPECT_EQ(prefs->CopyAppValue("k", kDomain), Value(1));
  WriteFile(PathOf(), Plist("<key>k</key><integer>2</integer>\n"));
  EXPECT_EQ(prefs->CopyPersistentDomain(kDomain), (Dictionary{{"k", 2}}));
  EXPECT_EQ(prefs->CopyAppValue("k", kDomain), Value(2));
}

TEST_F(PlistPreferencesTest, ReadsBinaryPropertyLists) {
  // What other tools may leave behind: same domain in the binary format.
  const unsigned char binary[] = {
      'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xD1, 0x01, 0x02, 0x51, 'k', 0x10, 0x07, 0x08, 0x0B, 0x0D,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F};
  WriteFile(PathOf(), std::string(reinterpret_cast<const char*>(binary), sizeof binary));
  EXPECT_EQ(prefs->CopyAppValue("k", kDomain), Value(7));
}

}  // namespace
