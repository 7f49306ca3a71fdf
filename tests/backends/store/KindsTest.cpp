// Every kind a property list holds, alone, in a list, in a dictionary and 60
// levels down, written by plistlib in either format, then read and written by
// each of our writers: plistlib must find every value as it was.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pane/TarnelloPref.h"
#include "platform/core/Service.h"
#include "platform/plist/PlistPreferences.h"
#include "platform/plist/PlistUserDefaults.h"
#include "tests/backends/store/StoreTestSupport.h"

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using storetest::DumpWithPython;
using storetest::WriteWithPython;

// The domain every case but the login one writes; its file is PathOf(kDomain) under the temporary
// home.
constexpr const char* kDomain = "com.example.store";
// The path the pane is given in the login case; the expected login list gains an entry with this
// Path and Hide false, placed before all others.
constexpr const char* kAgent = "/opt/Tarnello.prefPane/Contents/Resources/TarnelloAgent.app";

// One value under test: a Python expression for plistlib to write, and the Value our readers must
// make of it.
struct Kind {
  Kind(const char* n, const char* p, Value e, std::optional<Value> x = std::nullopt, bool b = false)
      : name(n), python(p), expected(std::move(e)), fromXml(std::move(x)), binaryOnly(b) {}
  const char* name;
  // Pasted unquoted into the Python source of the file, so it must stand as an expression by
  // itself, strings carrying their own quotes and escapes.
  const char* python;
  Value expected;                // what our reader makes of it
  std::optional<Value> fromXml;  // when XML holds less (a date's fraction)
  bool binaryOnly;               // plistlib writes no UID as XML
};

// Dates keep a positive fraction: half a second before zero reads as -1 whole seconds plus 500000
// microseconds, and XML, holding no fraction, gives {-1, 0}.
const Kind kKinds[] = {
    {"String", "'F12 <&> \"\\u00e9\" \\t end'", Value("F12 <&> \"\xc3\xa9\" \t end")},
    {"EmptyString", "''", Value("")},
    {"Integer", "42", Value(42)},
    {"Negative", "-7", Value(-7)},
    {"Int64Min", "-2**63", Value(std::numeric_limits<int64_t>::min())},
    {"Int64Max", "2**63 - 1", Value(std::numeric_limits<int64_t>::max())},
    // No integer of ours: it reads as its text, and stays an integer on disk.
    {"Unsigned64", "2**64 - 1", Value("18446744073709551615")},
    {"Real", "0.1", Value(0.1)},
    {"RealHuge", "1e308", Value(1e308)},
    {"RealSubnormal", "5e-324", Value(5e-324)},
    {"RealInfinite", "float('-inf')", Value(-std::numeric_limits<double>::infinity())},
    {"True", "True", Value(true)},
    {"False", "False", Value(false)},
    {"Date", "datetime.datetime(2020, 5, 6, 7, 8, 9)", Value(Value::Date{610441689, 0})},
    {"DateMicroseconds", "datetime.datetime(2020, 5, 6, 7, 8, 9, 123456)", Value(Value::Date{610441689, 123456}),
     Value(Value::Date{610441689, 0})},
    {"DateJustBefore2001", "datetime.datetime(2000, 12, 31, 23, 59, 59, 500000)", Value(Value::Date{-1, 500000}),
     Value(Value::Date{-1, 0})},
    {"DateBefore1901", "datetime.datetime(1900, 1, 1)", Value(Value::Date{-3187296000, 0})},
    {"DateAfter2038", "datetime.datetime(4001, 1, 1)", Value(Value::Date{63113904000, 0})},
    {"Data", "b'\\x00\\x01\\xffabc'", Value(Value::Data{std::string("\0\1\xff" "abc", 6)})},
    {"EmptyData", "b''", Value(Value::Data{})},
    {"Uid", "UID(7)", Value(Value::Uid{7}), std::nullopt, true},
    {"UidWide", "UID(70000)", Value(Value::Uid{70000}), std::nullopt, true},
    {"EmptyArray", "[]", Value(Array{})},
    {"EmptyDictionary", "{}", Value(Dictionary{})},
    {"MixedArray", "[1, datetime.datetime(2020, 5, 6, 7, 8, 9), b'\\x01', 'x', {'d': b''}]",
     Value(Array{Value(1), Value(Value::Date{610441689, 0}), Value(Value::Data{"\x01"}), Value("x"),
                 Value(Dictionary{{"d", Value(Value::Data{})}})})},
    {"DictionaryOfKinds", "{'when': datetime.datetime(2020, 5, 6, 7, 8, 9), 'blob': b'\\x02', 'n': 1.5}",
     Value(Dictionary{{"when", Value(Value::Date{610441689, 0})}, {"blob", Value(Value::Data{"\x02"})}, {"n", 1.5}})},
};

// The four ways a value reaches disk: the agent's one-key set and sync, the agent's whole domain,
// the pane's defaults, and the pane adding its login item to loginwindow.
enum class Writer { AgentKey, AgentDomain, PaneDefaults, LoginItems };

// kind points into kKinds, which is static, so it outlives every test.
struct Case {
  Writer writer;
  bool binary;
  const Kind* kind;
};

std::string WriterName(Writer w) {
  switch (w) {
    case Writer::AgentKey: return "AgentKey";
    case Writer::AgentDomain: return "AgentDomain";
    case Writer::PaneDefaults: return "PaneDefaults";
    case Writer::LoginItems: return "LoginItems";
  }
  return "";
}

// Each writer gets every kind in binary, and every kind but the two UIDs as XML: 26 plus 24 cases
// per writer, 200 in all.
std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (Writer w : {Writer::AgentKey, Writer::AgentDomain, Writer::PaneDefaults, Writer::LoginItems})
    for (bool binary : {false, true})
      for (const Kind& kind : kKinds)
        if (binary || !kind.binaryOnly) cases.push_back({w, binary, &kind});
  return cases;
}

class KindsTest : public ::testing::TestWithParam<Case> {
 protected:
  std::string Folder() const { return home.path() + "/Library/Preferences"; }
  std::string PathOf(const std::string& domain) const { return Folder() + "/" + domain + ".plist"; }
  // For DateMicroseconds as XML this gives {610441689, 0}, the fraction lost; as binary it gives
  // the full {610441689, 123456}.
  const Value& Expected() const {
    const Case& c = GetParam();
    return !c.binary && c.kind->fromXml ? *c.kind->fromXml : c.kind->expected;
  }

  // A fresh temporary directory per test, given to each writer as its home.
  testsupport::TempDir home;
};

// The settings domain: "status" is what each writer changes, the rest must
// stay. The file nests 60 levels under "deep" (61 when the kind is a container).
TEST_P(KindsTest, SurviveAReadAndAWriteOfEachWriter) {
  const Case& c = GetParam();
  const std::string k = c.kind->python;
  const std::string format = c.binary ? "binary" : "xml";
  const bool login = c.writer == Writer::LoginItems;
  // The login case writes loginwindow's file, not kDomain's.
  const std::string path = PathOf(login ? "loginwindow" : kDomain);
  // In the login case the kind sits in another app's entry, is an entry itself, sits nested and is
  // LastLogin, so the pane must keep every entry it does not own.
  const std::string python =
      login ? "{'AutoLaunchedApplicationDictionary': [{'Path': '/opt/Other.app', 'Hide': True, 'AliasData': " + k +
                  "}, " + k + ", nest(" + k + ", 58)], 'LastLogin': " + k + "}"
            : "{'status': 1, 'kind': " + k + ", 'deep': nest(" + k + ", 59), 'inList': [1, " + k +
                  ", 'x'], 'inDict': {'k': " + k + ", 'n': 2}}";
  // plistlib makes the file, so our reader meets plistlib's output rather than our own.
  ASSERT_NO_FATAL_FAILURE(WriteWithPython(format, path, python));
  const std::vector<std::string> before = DumpWithPython(path);
  // The dump is a format line plus one line per top-level key: five keys in the domain, two in
  // loginwindow.
  ASSERT_EQ(before.size(), login ? 3u : 6u) << ::testing::PrintToString(before);

  // Starts as the baseline; only the lines the writer is meant to change are edited below.
  std::vector<std::string> expected = before;
  switch (c.writer) {
    // Reads one key, changes only "status"; the sync must write every other key back as it found
    // it.
    case Writer::AgentKey: {
      auto prefs = platform::MakePlistPreferences(home.path());
      EXPECT_EQ(prefs->CopyAppValue("kind", kDomain), Expected());
      prefs->SetAppValue("status", 0, kDomain);
      ASSERT_TRUE(prefs->AppSynchronize(kDomain));
      break;
    }
    // The whole domain passes through our Value and back out, so any value the reader alters shows
    // in the dump.
    case Writer::AgentDomain: {
      auto prefs = platform::MakePlistPreferences(home.path());
      auto domain = prefs->CopyPersistentDomain(kDomain);
      ASSERT_TRUE(domain);
      EXPECT_EQ(domain->at("kind"), Expected());
      (*domain)["status"] = 0;
      ASSERT_TRUE(prefs->SetPersistentDomain(kDomain, *domain));
      break;
    }
    case Writer::PaneDefaults: {
      auto defaults = platform::MakePlistUserDefaults(home.path());
      auto domain = defaults->PersistentDomain(kDomain);
      ASSERT_TRUE(domain);
      EXPECT_EQ(domain->at("kind"), Expected());
      // Also checks the kind one level down, inside "inDict".
      EXPECT_EQ(domain->at("inDict").AsDictionary().at("k"), Expected());
      (*domain)["status"] = 0;
      defaults->SetPersistentDomain(kDomain, *domain);
      ASSERT_TRUE(defaults->Synchronize());
      break;
    }
    case Writer::LoginItems: {
      auto defaults = platform::MakePlistUserDefaults(home.path());
      // The pane finds its defaults through this service; the inner scope ends the pane before the
      // service is cleared with nullptr.
      platform::Service<platform::UserDefaultsService>::Install(defaults);
      {
        TarnelloPref pane;
        pane.TarnelloAgentPath = kAgent;
        pane.addTarnelloToStartupItems();
        EXPECT_TRUE(pane.isInLoginItems(kAgent));
      }
      platform::Service<platform::UserDefaultsService>::Install(nullptr);
      // No Synchronize is called here, so the pane's addition must already be stored.
      EXPECT_FALSE(defaults->HasUnstored());
      break;
    }
  }

  const std::vector<std::string> after = DumpWithPython(path);
  if (login) {
    // The agent's entry comes first; every other entry and key as it was.
    const std::string list = "AutoLaunchedApplicationDictionary\t[";
    for (auto& line : expected)
      if (line.rfind(list, 0) == 0)
        line = list + "{'Hide'=bool:False,'Path'=string:'" + kAgent + "'}," + line.substr(list.size());
  } else {
    for (auto& line : expected)
      if (line.rfind("status\t", 0) == 0) line = "status\tint:0";
  }
  // Comparing whole dumps catches any other key or entry that changed.
  EXPECT_EQ(after, expected);
}

// Names read like AgentKey_Xml_String.
INSTANTIATE_TEST_SUITE_P(Store, KindsTest, ::testing::ValuesIn(AllCases()), [](const auto& info) {
  const Case& c = info.param;
  return WriterName(c.writer) + (c.binary ? "_Binary_" : "_Xml_") + c.kind->name;
});

}  // namespace

namespace {

// {"status": 1, "wide": a 16-byte integer beyond 64 bits}, binary, references
// and offsets one byte wide.
std::string WideIntegerBplist() {
  // The objects in file order, each raw as it stands.
  const std::vector<std::string> objects = {
      std::string("\xD2\x01\x02\x03\x04", 5), "\x56status", "\x54wide", std::string("\x10\x01", 2),
      std::string("\x14", 1) + std::string(7, '\0') + "\x01" + std::string(7, '\0') + "\x05"};
  std::string out = "bplist00", table;
  for (const auto& o : objects) {
    // Each object's start becomes one byte of the offset table, which holds only while the file
    // stays under 256 bytes.
    table += static_cast<char>(out.size());
    out += o;
  }
  // Where the offset table begins, appended as the file's last byte.
  const char at = static_cast<char>(out.size());
  return out + table + std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x05" + std::string(15, '\0') + at;
}

// Runs the same file through each writer; LoginItems is not instantiated.
class NoValueTest : public ::testing::TestWithParam<Writer> {
 protected:
  testsupport::TempDir home;
};

// What reads as no value (an integer wider than 64 bits) is left out by every
// writer alike, and what they write is a file any reader takes.
TEST_P(NoValueTest, IsLeftOutAndTheFileStaysReadable) {
  const std::string path = home.path() + "/Library/Preferences/" + kDomain + ".plist";
  testsupport::MakeDirs(home.path() + "/Library/Preferences");
  // Written byte for byte, with no Python, to hold a value plistlib is not asked to write.
  testsupport::WriteFile(path, WideIntegerBplist());
  switch (GetParam()) {
    case Writer::AgentKey: {
      auto prefs = platform::MakePlistPreferences(home.path());
      EXPECT_FALSE(prefs->CopyAppValue("wide", kDomain));
      prefs->SetAppValue("status", 0, kDomain);
      ASSERT_TRUE(prefs->AppSynchronize(kDomain));
      break;
    }
    case Writer::AgentDomain: {
      auto prefs = platform::MakePlistPreferences(home.path());
      // Replaces the whole domain without reading it, so "wide" is dropped without being read.
      ASSERT_TRUE(prefs->SetPersistentDomain(kDomain, Dictionary{{"status", 0}}));
      break;
    }
    // Reached only by PaneDefaults here; the domain must read as just "status", the wide integer
    // gone.
    default: {
      auto defaults = platform::MakePlistUserDefaults(home.path());
      EXPECT_EQ(defaults->PersistentDomain(kDomain), (Dictionary{{"status", 1}}));
      defaults->SetPersistentDomain(kDomain, Dictionary{{"status", 0}});
      ASSERT_TRUE(defaults->Synchronize());
      break;
    }
  }
  // The file stays binary and holds only "status", so the unreadable value was not written back.
  EXPECT_EQ(DumpWithPython(path), (std::vector<std::string>{"format:binary", "status\tint:0"}));
}

// LoginItems is left out; its file is loginwindow, not this domain.
INSTANTIATE_TEST_SUITE_P(Store, NoValueTest,
                         ::testing::Values(Writer::AgentKey, Writer::AgentDomain, Writer::PaneDefaults),
                         [](const auto& info) { return WriterName(info.param); });

}  // namespace
