// Domain files nobody's writer made: deep nesting, things that are not
// regular files, huge sizes, integers beyond 64 bits, leftovers of a killed
// writer, and a fuzz of all of it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <random>

#include "platform/plist/PlistFiles.h"
#include "platform/plist/PlistPreferences.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::Dictionary;
using platform::Value;
using platform::plistfiles::kMaxDepth;
using platform::plistfiles::kMaxFileSize;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Stored at Library/Preferences/<domain>.plist under the home, as PathOf builds it.
constexpr const char* kDomain = "com.example.test";

// Wraps body in the top-level dictionary of an XML property list.
std::string Xml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body +
         "</dict>\n</plist>\n";
}

// "status" 1, and under "deep" a chain of arrays: the file nests 1 + arrays levels.
std::string DeepXml(int arrays) {
  std::string open, close;
  for (int i = 0; i < arrays; ++i) {
    open += "<array>";
    close += "</array>";
  }
  // The innermost array is empty. For example, DeepXml(2) gives dict, array, array: 3 levels.
  return Xml("<key>status</key><integer>1</integer>\n<key>deep</key>" + open + close + "\n");
}

// A binary property list from encoded objects (object 0 the top), references
// two bytes wide, offsets four.
std::string Bplist(const std::vector<std::string>& objects) {
  // Writes v big-endian in n bytes and drops any higher bytes.
  auto be = [](uint64_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  // Each object's offset is taken before it is appended, so table entry i points at object i.
  std::string out = "bplist00";
  std::string table;
  for (const auto& o : objects) {
    table += be(out.size(), 4);
    out += o;
  }
  uint64_t tableAt = out.size();
  // The trailer has 6 zero bytes, offset width 4, reference width 2, the object count, top object
  // 0 and the table offset: 32 bytes in all.
  return out + table + std::string(6, '\0') + be(4, 1) + be(2, 1) + be(objects.size(), 8) + be(0, 8) +
         be(tableAt, 8);
}

// A two-byte big-endian object index, matching the reference width declared in the trailer.
std::string Ref(int object) { return {static_cast<char>(object >> 8), static_cast<char>(object & 0xFF)}; }

// {"status": value object, "deep": arrays nested arrays}.
std::string DeepBplist(int arrays, const std::string& status = std::string("\x10\x01", 2)) {
  // Object 0 refers to objects 1 to 4: the two keys, then the status value and the first array.
  std::vector<std::string> objects = {"\xD2" + Ref(1) + Ref(2) + Ref(3) + Ref(4), "\x56status", "\x54" "deep",
                                      status};
  // Array i is object 4+i and refers to object 5+i. The last one is empty, so 2 arrays take
  // objects 4 and 5.
  for (int i = 0; i < arrays; ++i)
    objects.push_back(i + 1 < arrays ? "\xA1" + Ref(5 + i) : std::string("\xA0"));
  // Object 4 is referenced even with zero arrays, so an empty array fills it and "deep" is then
  // one array deep.
  if (arrays == 0) objects.push_back("\xA0");
  return Bplist(objects);
}

class PlistLimitsTest : public ::testing::Test {
 protected:
  std::string PathOf() const { return home.path() + "/Library/Preferences/" + kDomain + ".plist"; }
  // A new service for every check, so nothing held in memory from an earlier case affects the
  // next.
  std::shared_ptr<platform::PreferencesService> Fresh() const { return platform::MakePlistPreferences(home.path()); }

  testsupport::TempDir home;
};

// kMaxDepth-1 arrays plus the top dictionary nest exactly kMaxDepth levels and still read. One
// more level makes the whole file unreadable, not just "deep".
TEST_F(PlistLimitsTest, NestingBeyondTheCapIsUnparseableAndNeverRewrittenByReads) {
  struct Case {
    const char* name;
    std::string content;
    bool readable;
  };
  const Case cases[] = {
      {"xml at the cap", DeepXml(kMaxDepth - 1), true},
      {"xml one deeper", DeepXml(kMaxDepth), false},
      {"xml 30000 deep", DeepXml(30000), false},
      {"binary at the cap", DeepBplist(kMaxDepth - 1), true},
      {"binary one deeper", DeepBplist(kMaxDepth), false},
      {"binary 60000 deep", DeepBplist(60000), false},
  };
  for (const auto& c : cases) {
    WriteFile(PathOf(), c.content);
    auto prefs = Fresh();
    EXPECT_EQ(prefs->CopyAppValue("status", kDomain), c.readable ? std::optional<Value>(1) : std::nullopt)
        << c.name;
    // Synchronizing after a failed read still succeeds and must leave the file's bytes as they
    // were.
    EXPECT_TRUE(prefs->AppSynchronize(kDomain)) << c.name;
    EXPECT_EQ(ReadFile(PathOf()), c.content) << c.name;
  }
}

TEST_F(PlistLimitsTest, OnlyRegularFilesUpToTheSizeCapAreRead) {
  std::filesystem::create_directories(std::filesystem::path(PathOf()).parent_path());
  const std::string small = Xml("<key>status</key><integer>1</integer>\n");
  // "<!--" and "-->" add 7 bytes, so the filler brings the file to exactly kMaxFileSize, as the
  // next line asserts.
  const std::string padded = Xml("<key>status</key><integer>1</integer>\n<!--" +
                                 std::string(kMaxFileSize - small.size() - 7, 'x') + "-->");
  ASSERT_EQ(padded.size(), kMaxFileSize);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    bool readable;
  };
  // Only the symlink to a regular file and the file of exactly the cap size are readable.
  const Case cases[] = {
      {"a symlink to a regular file", [&](const std::string& p) {
         WriteFile(p + ".target", small);
         std::filesystem::create_symlink(p + ".target", p);
       }, true},
      {"exactly the cap", [&](const std::string& p) { WriteFile(p, padded); }, true},
      {"one byte over the cap", [&](const std::string& p) { WriteFile(p, padded + " "); }, false},
      {"a sparse 4 GiB file", [](const std::string& p) {
         WriteFile(p, "");
         // A sparse file is far over the cap while taking almost no disk space.
         std::filesystem::resize_file(p, 4ull << 30);
       }, false},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false},
      {"a symlink to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }, false},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, false},
  };
  for (const auto& c : cases) {
    // remove_all also clears the folder case. The symlink target has its own name and is removed
    // separately.
    std::filesystem::remove_all(PathOf());
    std::filesystem::remove(PathOf() + ".target");
    c.make(PathOf());
    auto prefs = Fresh();
    EXPECT_EQ(prefs->CopyAppValue("status", kDomain), c.readable ? std::optional<Value>(1) : std::nullopt)
        << c.name;
    EXPECT_EQ(prefs->CopyPersistentDomain(kDomain).has_value(), c.readable) << c.name;
    // Nor does a write replace what it cannot read.
    prefs->SetAppValue("status", 0, kDomain);
    EXPECT_EQ(prefs->AppSynchronize(kDomain), c.readable) << c.name;
  }
  // The last case is the folder, which is still a folder after the refused write.
  EXPECT_EQ(std::filesystem::status(PathOf()).type(), std::filesystem::file_type::directory);
}

// In XML, digits outside the signed 64-bit range stay a string holding the literal exactly, blanks
// included. In-range values, both extremes among them, become integers.
TEST_F(PlistLimitsTest, IntegersBeyondSixtyFourBitsAreNoIntegers) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* literal;
    Value expected;
  };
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
    WriteFile(PathOf(), Xml(std::string("<key>status</key><integer>") + c.literal + "</integer>\n"));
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

TEST_F(PlistLimitsTest, AWriteRemovesTheTemporaryFilesOfKilledWriters) {
  // A child that exits at once and is reaped leaves a pid that no running process has, unless it
  // is reused.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string folder = home.path() + "/Library/Preferences/";
  const std::string base = std::string(".") + kDomain + ".plist.";
  // Only this name should go: it is for this domain, it carries a pid, and that process is gone.
  // The live pid belongs to this test's parent, and the other names have no pid or are for another
  // domain.
  const std::string stale = base + std::to_string(dead) + ".a1B2c3";
  const std::string live = base + std::to_string(getppid()) + ".a1B2c3";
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
// the file, and give either nothing or a dictionary that writes back.
TEST_F(PlistLimitsTest, FuzzedDomainFilesReadSafely) {
  // A fixed seed makes the round number in a failure repeatable.
  std::mt19937 rng(12);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* scalars[] = {"<integer>1</integer>", "<integer>-99999999999999999999999</integer>", "<real>1e308</real>",
                           "<string>F12</string>", "<true/>", "<data>AAEC</data>", "<date>2020-01-01T00:00:00Z</date>",
                           "<integer>0x7fffffffffffffffff</integer>", "<string></string>", "<integer></integer>"};
  // Depth 0 always gives a scalar. Otherwise there is one chance in two of a scalar, else an array
  // or a dictionary with up to three children built one level shallower.
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    int kind = depth > 0 ? pick(4) : 0;
    if (kind <= 1) return scalars[pick(std::size(scalars))];
    std::string s = kind == 2 ? "<array>" : "<dict>";
    for (int i = pick(4); i > 0; --i) s += (kind == 3 ? "<key>k" + std::to_string(i) + "</key>" : "") + value(depth - 1);
    return s + (kind == 2 ? "</array>" : "</dict>");
  };
  for (int round = 0; round < 600; ++round) {
    std::string content;
    switch (pick(3)) {
      // Half the time the value is shallow (under 8 levels), otherwise it reaches from kMaxDepth
      // up to three levels past it.
      case 0: content = Xml("<key>status</key>" + value(pick(2) ? pick(8) : kMaxDepth + pick(4)) + "\n"); break;
      case 1: content = DeepBplist(pick(kMaxDepth + 4)); break;
      default: content = DeepXml(pick(kMaxDepth + 4)); break;
    }
    // Up to three kinds of damage: overwrite one byte, cut the content off, or duplicate a slice
    // of up to 63 bytes in place.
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
    prefs->CopyAppValue("status", kDomain);
    // Reading, whatever the outcome, must leave the file byte for byte as written.
    ASSERT_EQ(ReadFile(PathOf()), content) << "round " << round;
    if (domain) {
      // Any dictionary that was read must be writable as a whole under another domain.
      ASSERT_TRUE(Fresh()->SetPersistentDomain("com.example.copy", *domain)) << "round " << round;
    }
  }
}

}  // namespace
