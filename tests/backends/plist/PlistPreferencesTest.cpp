/*
 * Tests the plist-file preferences service against a temporary home folder, where each domain
 * lives as one property-list file under Library/Preferences. Values set through a service are held
 * as pending changes in that instance's cache and reach the file only on AppSynchronize or
 * SetPersistentDomain. A second instance from Fresh has its own cache, so it shows only what is
 * actually on disk. Helpers write XML and binary property lists by hand, including nested,
 * oversized, damaged and non-regular files, to check that reads refuse them without rewriting them
 * while writes still store. Parameterised suites repeat checks over lists of bad contents and
 * refused domain names.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <random>

#include "platform/plist/PlistFiles.h"
#include "platform/plist/PlistPreferences.h"
#include "platform/plist/PlistValues.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using platform::plistfiles::kMaxDepth;
using platform::plistfiles::kMaxFileSize;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr const char* kDomain = "com.example.test";

// Wraps body in the XML header and a root dict, so tests only write key/value pairs; body must end
// with its own newline if one is wanted before the closing tag.
std::string Plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body +
         "</dict>\n</plist>\n";
}

class PlistPreferencesTest : public ::testing::Test {
 protected:
  std::string Folder() const { return home.path() + "/Library/Preferences"; }
  std::string PathOf(const std::string& domain = kDomain) const { return Folder() + "/" + domain + ".plist"; }
  // Each call builds an independent service over the same home, with an empty cache, so its reads
  // reflect the file rather than another instance's pending changes.
  std::shared_ptr<platform::PreferencesService> Fresh() const { return platform::MakePlistPreferences(home.path()); }

  testsupport::TempDir home;
  // Initialised after home because members are constructed in declaration order; swapping the two
  // declarations would call home.path() before the folder exists.
  std::shared_ptr<platform::PreferencesService> prefs = Fresh();
};

TEST_F(PlistPreferencesTest, MissingDomainReadsAsNothingAndCreatesNoFile) {
  EXPECT_FALSE(prefs->CopyAppValue("k", kDomain));
  // A missing file gives no value at all, unlike the empty dictionary an unparseable file gives in
  // the bad-file suite.
  EXPECT_FALSE(prefs->CopyPersistentDomain(kDomain));
  EXPECT_TRUE(prefs->AppSynchronize(kDomain)) << "nothing pending is not a failure";
  EXPECT_FALSE(FileExists(PathOf()));
}

TEST_F(PlistPreferencesTest, EveryTypeRoundTripsThroughTheFile) {
  // Covers each value kind at its edges: the 32-bit minimum, 2^40 (1099511627776) which needs more
  // than 32 bits, 0.1 which has no exact binary form, 3.0 which must stay a real rather than turn
  // into integer 3, and text with XML metacharacters, a tab and a non-ASCII letter.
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

  // A separate instance, so every comparison below is read back from the written file.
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
  // Looks for each element as a substring, so the test does not depend on indentation or key order
  // in the written file.
  for (const char* piece : {"<key>size</key>", "<integer>44</integer>", "<string>F12</string>", "<true/>",
                            "<false/>", "<real>0.5</real>", "<plist version=\"1.0\">"})
    EXPECT_NE(xml.find(piece), std::string::npos) << piece << " missing from\n" << xml;
}

// Another writer changes the file between this instance's load and its synchronise; the write must
// merge pending sets over the current file rather than over the stale cache.
TEST_F(PlistPreferencesTest, SynchronizeMergesOverWhatOthersWroteMeanwhile) {
  WriteFile(PathOf(), Plist("<key>mine</key><integer>1</integer>\n"));
  EXPECT_EQ(prefs->CopyAppValue("mine", kDomain), Value(1));  // loads the cache
  // Someone else writes keys, including dates and data.
  WriteFile(PathOf(), Plist("<key>mine</key><integer>1</integer>\n"
                            "<key>theirs</key><string>kept</string>\n"
                            "<key>when</key><date>2020-05-06T07:08:09Z</date>\n"
                            "<key>blob</key><data>AAEC</data>\n"));
  EXPECT_FALSE(prefs->CopyAppValue("theirs", kDomain)) << "reads come from the cache until a synchronise";
  prefs->SetAppValue("mine", 2, kDomain);
  prefs->SetAppValue("added", "new", kDomain);
  ASSERT_TRUE(prefs->AppSynchronize(kDomain));

  std::string xml = ReadFile(PathOf());
  // The date is compared as text, so a merge must carry it through unchanged.
  EXPECT_NE(xml.find("<date>2020-05-06T07:08:09Z</date>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<data>"), std::string::npos) << xml;
  auto other = Fresh();
  EXPECT_EQ(other->CopyAppValue("mine", kDomain), Value(2));
  EXPECT_EQ(other->CopyAppValue("theirs", kDomain), Value("kept"));
  EXPECT_EQ(other->CopyAppValue("added", kDomain), Value("new"));
  // The <date> element must come back as exactly this Date value.
  EXPECT_EQ(other->CopyAppValue("when", kDomain), Value(Value::Date{610441689, 0}));
  // The explicit length 3 keeps the leading NUL; the <data> element must read as these three
  // bytes.
  EXPECT_EQ(other->CopyAppValue("blob", kDomain), Value(Value::Data{std::string("\0\1\2", 3)}));
  // The synchronise refreshed this process's cache as well.
  EXPECT_EQ(prefs->CopyAppValue("theirs", kDomain), Value("kept"));
}

// The first read caches the domain as absent, so the file written afterwards stays hidden until a
// synchronise, even with nothing pending.
TEST_F(PlistPreferencesTest, SynchronizeWithNothingPendingRereads) {
  EXPECT_FALSE(prefs->CopyAppValue("k", kDomain));
  WriteFile(PathOf(), Plist("<key>k</key><integer>5</integer>\n"));
  EXPECT_FALSE(prefs->CopyAppValue("k", kDomain));
  EXPECT_TRUE(prefs->AppSynchronize(kDomain));
  EXPECT_EQ(prefs->CopyAppValue("k", kDomain), Value(5));
}

TEST_F(PlistPreferencesTest, SettingNoneRemovesTheKey) {
  WriteFile(PathOf(), Plist("<key>gone</key><integer>1</integer><key>stays</key><integer>2</integer>\n"));
  // std::nullopt records a pending removal rather than storing an empty value.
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
  // directory_iterator yields entries in no set order, so names are sorted before comparing.
  std::sort(names.begin(), names.end());
  // Beside each domain, the ledger of its stores; nothing else.
  EXPECT_EQ(names, (std::vector<std::string>{".com.example.other.plist.ledger", ".com.example.test.plist.ledger",
                                             "com.example.other.plist", "com.example.test.plist"}));
}

TEST_F(PlistPreferencesTest, FailedWriteKeepsThePendingChanges) {
  // A file where the folder should be makes every write fail, even as root.
  WriteFile(home.path() + "/Library/Preferences", "not a folder");
  prefs->SetAppValue("k", 1, kDomain);
  // The folder path is taken by a regular file, so the domain file cannot be created under it and
  // the synchronise reports failure.
  EXPECT_FALSE(prefs->AppSynchronize(kDomain));
  EXPECT_EQ(prefs->CopyAppValue("k", kDomain), Value(1));
  // The failed write keeps the change pending, so it stays readable and a later synchronise can
  // retry it.
  EXPECT_TRUE(prefs->HasUnstored(kDomain));

  std::filesystem::remove(home.path() + "/Library/Preferences");
  // With the blocking file gone, the retried synchronise stores the change held since the failure.
  EXPECT_TRUE(prefs->AppSynchronize(kDomain));
  EXPECT_EQ(Fresh()->CopyAppValue("k", kDomain), Value(1));

  // A whole domain that could not be stored is held like any change.
  WriteFile(home.path() + "/Library/Preferences.blocked", "");
  // Moves the real folder away and puts the empty file in its place, so the next whole-domain
  // store fails again.
  std::filesystem::rename(home.path() + "/Library/Preferences", home.path() + "/Library/Preferences.away");
  std::filesystem::rename(home.path() + "/Library/Preferences.blocked", home.path() + "/Library/Preferences");
  EXPECT_FALSE(prefs->SetPersistentDomain(kDomain, Dictionary{{"x", 1}}));
  EXPECT_EQ(prefs->CopyAppValue("x", kDomain), Value(1));
  // The replacement domain hides the earlier key k even though it was never stored.
  EXPECT_FALSE(prefs->CopyAppValue("k", kDomain));
  std::filesystem::remove(home.path() + "/Library/Preferences");
  std::filesystem::rename(home.path() + "/Library/Preferences.away", home.path() + "/Library/Preferences");
  // With the folder restored, the held domain is written as a whole.
  EXPECT_TRUE(prefs->AppSynchronize(kDomain));
  EXPECT_EQ(Fresh()->CopyPersistentDomain(kDomain), (Dictionary{{"x", 1}}));
}

// One unparseable file content, with the name used as the test-name suffix.
struct BadFile {
  const char* name;
  const char* content;
};

class PlistPreferencesBadFileTest : public PlistPreferencesTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(PlistPreferencesBadFileTest, ReadsEmptyAndIsNeverRewrittenByReads) {
  const std::string content = GetParam().content;
  WriteFile(PathOf(), content);
  EXPECT_FALSE(prefs->CopyAppValue("k", kDomain));
  // Comparing the optional with an empty Dictionary passes only if a value is present, so bad
  // content reads as an empty domain rather than as no domain.
  EXPECT_EQ(prefs->CopyPersistentDomain(kDomain), Dictionary{});
  EXPECT_TRUE(prefs->AppSynchronize(kDomain));
  // Reads and a synchronise with nothing pending must leave the bad file byte for byte.
  EXPECT_EQ(ReadFile(PathOf()), content);

  // Writing the domain is what the user asked for: it replaces the bad file.
  prefs->SetAppValue("k", 1, kDomain);
  ASSERT_TRUE(prefs->AppSynchronize(kDomain));
  EXPECT_EQ(Fresh()->CopyPersistentDomain(kDomain), (Dictionary{{"k", 1}}));
}

// The name generator turns each name field into the test-name suffix, which googletest requires to
// contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, PlistPreferencesBadFileTest,
    ::testing::Values(BadFile{"Garbage", "this is not a property list"}, BadFile{"Empty", ""},
                      BadFile{"Truncated", "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n<key>k</key>"},
                      BadFile{"ArrayRoot", "<plist version=\"1.0\"><array><integer>1</integer></array></plist>"},
                      BadFile{"StringRoot", "<plist version=\"1.0\"><string>x</string></plist>"},
                      BadFile{"BinaryHeaderOnly", "bplist00"}),
    [](const auto& info) { return std::string(info.param.name); });

// A domain string the service must refuse, with its test-name suffix; std::string rather than
// const char* so an embedded NUL survives.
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
  // The preferences folder is never even created, so no refused name led to any filesystem change.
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
  // Replacing the domain writes the file at once and discards both the old file keys and the
  // pending set made before.
  ASSERT_TRUE(prefs->SetPersistentDomain(kDomain, domain));
  EXPECT_EQ(Fresh()->CopyPersistentDomain(kDomain), domain);
  EXPECT_FALSE(prefs->CopyAppValue("old", kDomain));
  EXPECT_FALSE(prefs->CopyAppValue("pending", kDomain)) << "replacing the domain drops older pending sets";
  EXPECT_EQ(prefs->CopyAppValue("a", kDomain), Value(1));
  ASSERT_TRUE(prefs->AppSynchronize(kDomain));
  EXPECT_EQ(Fresh()->CopyPersistentDomain(kDomain), domain);

  ASSERT_TRUE(prefs->SetPersistentDomain(kDomain, std::nullopt));
  // Removing the domain deletes its file rather than leaving an empty dictionary.
  EXPECT_FALSE(FileExists(PathOf()));
  EXPECT_FALSE(prefs->CopyAppValue("a", kDomain));
  EXPECT_FALSE(prefs->CopyPersistentDomain(kDomain));
  EXPECT_TRUE(prefs->SetPersistentDomain(kDomain, std::nullopt)) << "removing a missing domain is no failure";
}

// Unlike CopyAppValue, which serves the cached value, CopyPersistentDomain reads the file again
// and updates the cache with what it found.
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
  // The binary file must give 7 for k, the same as an XML file holding that pair.
  EXPECT_EQ(prefs->CopyAppValue("k", kDomain), Value(7));
}

// ---------------------------------------------------------------- files nobody's writer made:
// deep nesting, things that are not regular files, huge sizes, integers beyond
// 64 bits, leftovers of a killed writer, and a fuzz of all of it.

// "status" 1, and under "deep" a chain of arrays: the file nests 1 + arrays levels.
std::string DeepXml(int arrays) {
  // Builds matching runs of opening and closing tags; DeepXml(2), for example, puts
  // <array><array></array></array> under deep.
  std::string open, close;
  for (int i = 0; i < arrays; ++i) {
    open += "<array>";
    close += "</array>";
  }
  return Plist("<key>status</key><integer>1</integer>\n<key>deep</key>" + open + close + "\n");
}

// A binary property list from encoded objects (object 0 the top), references
// two bytes wide, offsets four.
std::string Bplist(const std::vector<std::string>& objects) {
  // Writes v as n big-endian bytes; be(258, 2) gives 0x01 then 0x02.
  auto be = [](uint64_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  std::string out = "bplist00";
  std::string table;
  for (const auto& o : objects) {
    // Each offset is the object's position from the start of the file, so the first object is at
    // 8, just after the eight-byte header.
    table += be(out.size(), 4);
    out += o;
  }
  uint64_t tableAt = out.size();
  // The trailer is 32 bytes: six zero bytes, one byte each for offset and reference widths, then
  // eight bytes each for the object count, the top object index 0 and the offset table position.
  return out + table + std::string(6, '\0') + be(4, 1) + be(2, 1) + be(objects.size(), 8) + be(0, 8) +
         be(tableAt, 8);
}

// Two-byte big-endian object index matching the reference width in the trailer; Ref(300) gives
// 0x01 then 0x2C.
std::string Ref(int object) { return {static_cast<char>(object >> 8), static_cast<char>(object & 0xFF)}; }

// {"status": value object, "deep": arrays nested arrays}, each array holding
// the next one fanout times (binary lists share objects by reference).
std::string DeepBplist(int arrays, const std::string& status = std::string("\x10\x01", 2), int fanout = 1) {
  // The top dictionary refers to objects 1 and 2 as its keys and 3 and 4 as their values, so
  // object 4 is the first array and each loop array at index 4 + i refers to 5 + i.
  std::vector<std::string> objects = {"\xD2" + Ref(1) + Ref(2) + Ref(3) + Ref(4), "\x56status", "\x54" "deep",
                                      status};
  // Pushes arrays - 1 referring arrays, then one empty array closes the chain; arrays = 0 still
  // gives a single empty array under deep.
  for (int i = 0; i + 1 < arrays; ++i) {
    // The count sits in the array marker byte, so fanout 2 gives 0xA2 followed by two references
    // to the same next array.
    std::string array(1, static_cast<char>(0xA0 + fanout));
    for (int k = 0; k < fanout; ++k) array += Ref(5 + i);
    objects.push_back(array);
  }
  objects.push_back("\xA0");
  return Bplist(objects);
}

TEST_F(PlistPreferencesTest, NestingBeyondTheCapIsUnparseableAndNeverRewrittenByReads) {
  struct Case {
    const char* name;
    std::string content;
    bool readable;
  };
  // DeepXml(n) nests n + 1 levels, so n = kMaxDepth - 1 is exactly at the cap. In the shared-array
  // cases a small file expands to 2^(arrays - 1) paths: 11 arrays give 1024 and are read, 41 give
  // 2^40 and are refused.
  const Case cases[] = {
      {"xml at the cap", DeepXml(kMaxDepth - 1), true},
      {"xml one deeper", DeepXml(kMaxDepth), false},
      {"xml 30000 deep", DeepXml(30000), false},
      {"binary at the cap", DeepBplist(kMaxDepth - 1), true},
      {"binary one deeper", DeepBplist(kMaxDepth), false},
      {"binary 60000 deep", DeepBplist(60000), false},
      {"binary, 2^10 values from shared arrays", DeepBplist(11, "\x10\x01", 2), true},
      {"binary, 2^40 values from shared arrays", DeepBplist(41, "\x10\x01", 2), false},
  };
  for (const auto& c : cases) {
    WriteFile(PathOf(), c.content);
    auto prefs = Fresh();
    EXPECT_EQ(prefs->CopyAppValue("status", kDomain), c.readable ? std::optional<Value>(1) : std::nullopt)
        << c.name;
    // A synchronise with nothing pending after a refused read must still succeed and leave the
    // file as it was.
    EXPECT_TRUE(prefs->AppSynchronize(kDomain)) << c.name;
    EXPECT_EQ(ReadFile(PathOf()), c.content) << c.name;
  }
}

TEST_F(PlistPreferencesTest, OnlyRegularFilesUpToTheSizeCapAreRead) {
  std::filesystem::create_directories(std::filesystem::path(PathOf()).parent_path());
  const std::string small = Plist("<key>status</key><integer>1</integer>\n");
  // The padding brings the file to exactly the cap: small.size() plus 4 for "<!--", 3 for "-->"
  // and kMaxFileSize - small.size() - 7 filler bytes.
  const std::string padded = Plist("<key>status</key><integer>1</integer>\n<!--" +
                                 std::string(kMaxFileSize - small.size() - 7, 'x') + "-->");
  ASSERT_EQ(padded.size(), kMaxFileSize);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    bool readable;
  };
  const Case cases[] = {
      {"a symlink to a regular file", [&](const std::string& p) {
         WriteFile(p + ".target", small);
         std::filesystem::create_symlink(p + ".target", p);
       }, true},
      {"exactly the cap", [&](const std::string& p) { WriteFile(p, padded); }, true},
      {"one byte over the cap", [&](const std::string& p) { WriteFile(p, padded + " "); }, false},
      {"a sparse 4 GiB file", [](const std::string& p) {
         WriteFile(p, "");
         // 4ull << 30 is 4294967296 bytes; the resize makes a sparse file far over the cap without
         // writing its contents.
         std::filesystem::resize_file(p, 4ull << 30);
       }, false},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false},
      {"a symlink to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }, false},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, false},
  };
  // What a write set aside, by kind.
  auto asides = [&] {
    std::vector<std::filesystem::file_type> kinds;
    for (const auto& entry : std::filesystem::directory_iterator(Folder()))
      if (entry.path().filename().string().starts_with(std::string(kDomain) + ".plist.unparseable-"))
        kinds.push_back(std::filesystem::symlink_status(entry.path()).type());
    return kinds;
  };
  for (const auto& c : cases) {
    // remove_all because an earlier case may have left a folder at the path; set-aside files are
    // cleared too so each case counts only its own.
    std::filesystem::remove_all(PathOf());
    std::filesystem::remove(PathOf() + ".target");
    for (const auto& entry : std::filesystem::directory_iterator(Folder()))
      if (entry.path().filename().string().find(".unparseable-") != std::string::npos)
        std::filesystem::remove_all(entry.path());
    ASSERT_NO_FATAL_FAILURE(c.make(PathOf())) << c.name;
    // Taken before the write, which moves an unreadable entry aside; the aside must keep this same
    // kind.
    const auto kind = std::filesystem::symlink_status(PathOf()).type();
    auto prefs = Fresh();
    EXPECT_EQ(prefs->CopyAppValue("status", kDomain), c.readable ? std::optional<Value>(1) : std::nullopt)
        << c.name;
    EXPECT_EQ(prefs->CopyPersistentDomain(kDomain).has_value(), c.readable) << c.name;
    // A write keeps what it cannot read aside, as it was, and stores.
    prefs->SetAppValue("status", 0, kDomain);
    EXPECT_TRUE(prefs->AppSynchronize(kDomain)) << c.name;
    EXPECT_EQ(Fresh()->CopyAppValue("status", kDomain), std::optional<Value>(0)) << c.name;
    // Readable files are overwritten in place; each unreadable one leaves exactly one aside, moved
    // as it was rather than copied.
    EXPECT_EQ(asides(), c.readable ? std::vector<std::filesystem::file_type>{}
                                   : std::vector<std::filesystem::file_type>{kind})
        << c.name;
  }
}

TEST_F(PlistPreferencesTest, IntegersBeyondSixtyFourBitsAreNoIntegers) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* literal;
    Value expected;
  };
  // Literals beyond signed 64 bits, including the unsigned 64-bit maximum and kMax + 1, read back
  // as strings of the exact element text, surrounding spaces kept; only values from kMin to kMax
  // read as integers.
  const Case cases[] = {
      {"100000000000000000000000", Value("100000000000000000000000")},
      {"-100000000000000000000000", Value("-100000000000000000000000")},
      {"18446744073709551615", Value("18446744073709551615")},
      {"9223372036854775808", Value("9223372036854775808")},
      {" -9223372036854775809 ", Value(" -9223372036854775809 ")},
      {"9223372036854775807", Value(kMax)},
      {"-9223372036854775808", Value(kMin)},
      {"-1", Value(-1)},
  };
  for (const auto& c : cases) {
    WriteFile(PathOf(), Plist(std::string("<key>status</key><integer>") + c.literal + "</integer>\n"));
    EXPECT_EQ(Fresh()->CopyAppValue("status", kDomain), c.expected) << c.literal;
  }
  // Sixteen-byte integers of the binary format: only a value that fits 64 bits signed reads as one.
  const std::string wide = std::string("\x14", 1) + std::string(7, '\0') + "\x01" + std::string(7, '\0') + "\x05";
  const std::string fits = std::string("\x14", 1) + std::string(15, '\0') + "\x05";
  WriteFile(PathOf(), DeepBplist(0, wide));
  EXPECT_FALSE(Fresh()->CopyAppValue("status", kDomain));
  WriteFile(PathOf(), DeepBplist(0, fits));
  EXPECT_EQ(Fresh()->CopyAppValue("status", kDomain), Value(5));
}

TEST_F(PlistPreferencesTest, AWriteRemovesTheTemporaryFilesOfKilledWriters) {
  // The child exits at once and waitpid reaps it, so dead is a pid that no longer names a running
  // process.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string folder = Folder() + "/";
  const std::string base = std::string(".") + kDomain + ".plist.";
  const std::string stale = base + std::to_string(dead) + ".a1B2c3";
  // The test process's parent is alive for the whole test, so a temporary file named with its pid
  // must be kept.
  const std::string live = base + std::to_string(getppid()) + ".a1B2c3";
  // One name carries no pid and the other belongs to a different domain; the write must touch
  // neither.
  const std::string others[] = {base + "a1B2c3", ".com.example.other.plist." + std::to_string(dead) + ".a1B2c3"};
  for (const auto& name : {stale, live, others[0], others[1]}) WriteFile(folder + name, "half a domain");

  auto prefs = Fresh();
  prefs->SetAppValue("status", 1, kDomain);
  ASSERT_TRUE(prefs->AppSynchronize(kDomain));
  EXPECT_FALSE(testsupport::FileExists(folder + stale));
  for (const auto& kept : {live, others[0], others[1]}) EXPECT_TRUE(testsupport::FileExists(folder + kept)) << kept;
}

// Random domain files: nesting, sizes and types around what a writer makes,
// and byte damage to both formats. Reading must never crash, never rewrite
// the file, and give either nothing or a dictionary that converts back.
TEST_F(PlistPreferencesTest, FuzzedDomainFilesReadSafely) {
  // Fixed seed, so every run replays the same 600 rounds and a failing round number can be
  // reproduced.
  std::mt19937 rng(12);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* scalars[] = {"<integer>1</integer>", "<integer>-99999999999999999999999</integer>", "<real>1e308</real>",
                           "<string>F12</string>", "<true/>", "<data>AAEC</data>", "<date>2020-01-01T00:00:00Z</date>",
                           "<integer>0x7fffffffffffffffff</integer>", "<string></string>", "<integer></integer>"};
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    // Depth 0 always yields a scalar; otherwise kinds 0 and 1 give scalars, 2 an array and 3 a
    // dict whose keys are k1, k2 and so on.
    int kind = depth > 0 ? pick(4) : 0;
    if (kind <= 1) return scalars[pick(std::size(scalars))];
    std::string s = kind == 2 ? "<array>" : "<dict>";
    for (int i = pick(4); i > 0; --i) s += (kind == 3 ? "<key>k" + std::to_string(i) + "</key>" : "") + value(depth - 1);
    return s + (kind == 2 ? "</array>" : "</dict>");
  };
  for (int round = 0; round < 600; ++round) {
    std::string content;
    switch (pick(3)) {
      // Half the rounds nest up to seven levels, the rest kMaxDepth to kMaxDepth + 3, so depths
      // straddle the cap.
      case 0: content = Plist("<key>status</key>" + value(pick(2) ? pick(8) : kMaxDepth + pick(4)) + "\n"); break;
      case 1: content = DeepBplist(pick(kMaxDepth + 4)); break;
      default: content = DeepXml(pick(kMaxDepth + 4)); break;
    }
    // Zero to three edits each overwrite one byte, truncate at a random point, or duplicate up to
    // 63 bytes in place, damaging both formats.
    for (int damage = pick(4); damage > 0 && !content.empty(); --damage) {
      size_t at = rng() % content.size();
      switch (pick(3)) {
        case 0: content[at] = static_cast<char>(rng()); break;
        case 1: content.resize(at); break;
        default: content.insert(at, content.substr(at, rng() % 64)); break;
      }
    }
    WriteFile(PathOf(), content);
    auto prefs = Fresh();
    auto domain = prefs->CopyPersistentDomain(kDomain);
    // The result is not checked; the call only exercises the cached read path on the same damaged
    // file.
    prefs->CopyAppValue("status", kDomain);
    ASSERT_EQ(ReadFile(PathOf()), content) << "round " << round;
    if (domain) {
      // A dictionary that was accepted must survive conversion to a tree and back unchanged.
      platform::plistfiles::Tree tree(platform::plistfiles::FromDictionary(*domain));
      ASSERT_EQ(platform::plistfiles::ToDictionary(tree.get()), *domain) << "round " << round;
    }
  }
}

}  // namespace
