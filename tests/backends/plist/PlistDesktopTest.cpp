/*
 * Checks the plist desktop backend against a temporary home and a fake bundle tree built on disk.
 * Most tests inject a spawner lambda that records each argv in the fixture's `started` list and
 * reports success, so help registration, anchor opening, URL filtering and launching can be
 * checked without running anything. Registered books are read back through a separate preferences
 * service on the same home. Parameterized suites put the failure cases in tables: each case sets
 * up the fixture through a callback and expects its own return code or stderr line. The last
 * suites use the real spawner to check stdin, session leadership, reaping and the report for
 * children that exit at once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/plist/PlistDesktop.h"
#include "platform/plist/PlistPreferences.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::Dictionary;
using platform::Value;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Builds a minimal XML property list whose top dictionary maps each key to a string. The map is
// ordered, so keys come out sorted. Keys and values are pasted in as they stand, so they must hold
// no markup characters.
std::string InfoPlist(const std::map<std::string, std::string>& keys) {
  std::string body;
  for (const auto& [k, v] : keys) body += "<key>" + k + "</key><string>" + v + "</string>\n";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body + "</dict>\n</plist>\n";
}

// A temporary home with a fake bundle in it; argv of every start is recorded
// instead of run.
class PlistDesktopTest : public ::testing::Test {
 public:  // the failure table sets the fixture up
  // The space in the bundle name is deliberate: the anchor test expects it as %20 in the opened
  // URL.
  std::string Bundle() const { return root.path() + "/Fake App.app"; }
  // Matches the CFBundleHelpBookFolder value from HelpKeys, resolved under Contents/Resources.
  std::string HelpFolder() const { return Bundle() + "/Contents/Resources/Fake Help"; }

  // With withIndex false the help folder is not created at all, so a case that needs an empty
  // folder must make it itself.
  void MakeBundle(const std::map<std::string, std::string>& keys, bool withIndex = true) {
    WriteFile(Bundle() + "/Contents/Info.plist", InfoPlist(keys));
    if (withIndex) WriteFile(HelpFolder() + "/index.html", "<html></html>");
  }

  // Name and folder are both "Fake Help", so the registered entry is keyed "Fake Help" and its
  // Folder resolves to HelpFolder().
  std::map<std::string, std::string> HelpKeys() const {
    return {{"CFBundleHelpBookName", "Fake Help"}, {"CFBundleHelpBookFolder", "Fake Help"}};
  }

  // A separate preferences service on the same home shows what registration wrote under it. The
  // result is nullopt when no help-books domain exists, which the failure suite relies on.
  std::optional<Dictionary> RegisteredBooks() const {
    return platform::MakePlistPreferences(home.path())->CopyPersistentDomain(platform::kHelpBooksDomain);
  }

  // The bundle lives under root, apart from home, so recorded paths are never inside the
  // preferences folder.
  testsupport::TempDir home, root;
  // One entry per spawner call, in call order.
  std::vector<std::vector<std::string>> started;
  // Declared after home and started so that both are constructed before this initializer uses
  // them. The comma operator pushes the argv and then yields true, so every recorded start counts
  // as a success.
  std::shared_ptr<platform::DesktopService> desktop = platform::MakePlistDesktop(
      home.path(), [this](const std::vector<std::string>& argv) { return started.push_back(argv), true; });
};

// A registered book is stored under its name as a dictionary holding the absolute help folder and
// bundle paths, in a domain file under Library/Preferences.
TEST_F(PlistDesktopTest, RegisterHelpBookRecordsTheBookForTheUser) {
  MakeBundle(HelpKeys());
  ASSERT_EQ(desktop->RegisterHelpBook(Bundle()), platform::kHelpBookRegistered);
  Dictionary expected{{"Fake Help", Dictionary{{"Folder", HelpFolder()}, {"Bundle", Bundle()}}}};
  EXPECT_EQ(RegisteredBooks(), expected);
  EXPECT_TRUE(FileExists(home.path() + "/Library/Preferences/com.kestrovane.platform.helpbooks.plist"));

  // A second book joins the first one instead of replacing it.
  WriteFile(Bundle() + "/Contents/Info.plist",
            InfoPlist({{"CFBundleHelpBookName", "Other"}, {"CFBundleHelpBookFolder", "Fake Help"}}));
  // Same folder, different book name: a second key appears next to the first one.
  ASSERT_EQ(desktop->RegisterHelpBook(Bundle()), platform::kHelpBookRegistered);
  EXPECT_EQ(RegisteredBooks()->size(), 2u);
}

// The relative name only resolves because the working directory is switched to root just for the
// call.
TEST_F(PlistDesktopTest, RelativeBundlePathIsRecordedAbsolute) {
  MakeBundle(HelpKeys());
  std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(root.path());
  int result = desktop->RegisterHelpBook("Fake App.app");
  // Restored before any ASSERT, because a failing ASSERT returns at once and would leave later
  // tests running inside the temporary folder.
  std::filesystem::current_path(cwd);
  ASSERT_EQ(result, platform::kHelpBookRegistered);
  EXPECT_EQ(RegisteredBooks()->at("Fake Help").AsDictionary().at("Bundle"), Value(Bundle()));
}

// name becomes the test-name suffix, setUp builds the broken state on the fixture, and expected is
// the code RegisterHelpBook must return.
struct RegisterFailure {
  const char* name;
  std::function<void(PlistDesktopTest&)> setUp;
  int expected;
};

class PlistDesktopRegisterFailureTest : public PlistDesktopTest,
                                        public ::testing::WithParamInterface<RegisterFailure> {};

// Besides the code, a failed registration must not create the help-books domain at all.
TEST_P(PlistDesktopRegisterFailureTest, GivesItsOwnCodeAndRecordsNothing) {
  GetParam().setUp(*this);
  EXPECT_EQ(desktop->RegisterHelpBook(Bundle()), GetParam().expected);
  EXPECT_FALSE(RegisteredBooks());
}

// Keys are captured by value, because the lambda lives on in the parameter table long after this
// call returns.
auto WithKeys(std::map<std::string, std::string> keys, bool withIndex = true) {
  return [keys, withIndex](PlistDesktopTest& t) { t.MakeBundle(keys, withIndex); };
}

// Missing or unparseable Info.plist gives NoBundleInfo. A missing book name or folder, or a folder
// that leaves the bundle through ".." or is absolute, gives NotDeclared. A folder that is absent
// or has no index.html gives FolderMissing, and an unwritable preferences location gives
// NotRecorded.
INSTANTIATE_TEST_SUITE_P(
    Failures, PlistDesktopRegisterFailureTest,
    ::testing::Values(
        RegisterFailure{"NoBundle", [](PlistDesktopTest&) {}, platform::kHelpBookNoBundleInfo},
        RegisterFailure{"UnparseableInfo",
                        [](PlistDesktopTest& t) { WriteFile(t.Bundle() + "/Contents/Info.plist", "garbage"); },
                        platform::kHelpBookNoBundleInfo},
        RegisterFailure{"NoBookName", WithKeys({{"CFBundleHelpBookFolder", "Fake Help"}}),
                        platform::kHelpBookNotDeclared},
        RegisterFailure{"NoBookFolder", WithKeys({{"CFBundleHelpBookName", "Fake Help"}}),
                        platform::kHelpBookNotDeclared},
        RegisterFailure{"FolderOutsideTheBundle",
                        WithKeys({{"CFBundleHelpBookName", "B"}, {"CFBundleHelpBookFolder", "../../.."}}),
                        platform::kHelpBookNotDeclared},
        RegisterFailure{"AbsoluteFolder",
                        WithKeys({{"CFBundleHelpBookName", "B"}, {"CFBundleHelpBookFolder", "/tmp"}}),
                        platform::kHelpBookNotDeclared},
        RegisterFailure{"FolderMissing",
                        WithKeys({{"CFBundleHelpBookName", "B"}, {"CFBundleHelpBookFolder", "Elsewhere"}}),
                        platform::kHelpBookFolderMissing},
        RegisterFailure{"NoIndexPage",
                        [](PlistDesktopTest& t) {
                          // The folder is made without index.html, so the missing index page alone
                          // must produce FolderMissing.
                          t.MakeBundle(t.HelpKeys(), false);
                          testsupport::MakeDirs(t.HelpFolder());
                        },
                        platform::kHelpBookFolderMissing},
        RegisterFailure{"PreferencesNotWritable",
                        [](PlistDesktopTest& t) {
                          // The bundle is valid here, so only the failed write can explain the
                          // result.
                          t.MakeBundle(t.HelpKeys());
                          // A file where the folder should be: fails even as root.
                          WriteFile(t.home.path() + "/Library/Preferences", "");
                        },
                        platform::kHelpBookNotRecorded}),
    [](const auto& info) { return std::string(info.param.name); });

// OpenHelpAnchor looks the book up among the registered ones and opens its index.html with the
// anchor as the URL fragment.
TEST_F(PlistDesktopTest, OpenHelpAnchorOpensTheRegisteredPage) {
  MakeBundle(HelpKeys());
  ASSERT_EQ(desktop->RegisterHelpBook(Bundle()), 0);
  ASSERT_TRUE(desktop->OpenHelpAnchor("TarnelloMain", "Fake Help"));
  ASSERT_EQ(started.size(), 1u);
  // Both spaces, in "Fake App.app" and "Fake Help", are percent-encoded as %20.
  std::string folderUrl = "file://" + root.path() + "/Fake%20App.app/Contents/Resources/Fake%20Help";
  EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", folderUrl + "/index.html#TarnelloMain"}));

  // An unregistered book gives false and adds nothing to started, which still holds the one
  // earlier start.
  EXPECT_FALSE(desktop->OpenHelpAnchor("TarnelloMain", "Unknown Book"));
  EXPECT_EQ(started.size(), 1u);
}

struct UrlCase {
  const char* name;
  const char* url;
  bool opened;
};

class PlistDesktopOpenURLTest : public PlistDesktopTest, public ::testing::WithParamInterface<UrlCase> {};

// An accepted URL reaches xdg-open as one whole argument. A rejected one starts nothing, through
// either the recording spawner or the default one.
TEST_P(PlistDesktopOpenURLTest, OnlyWebAddressesReachXdgOpen) {
  const std::string url = GetParam().url;
  EXPECT_EQ(desktop->OpenURL(url), GetParam().opened);
  if (GetParam().opened) {
    EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{"xdg-open", url}}));
  } else {
    EXPECT_TRUE(started.empty());
    // The real spawner refuses the same addresses before starting anything.
    EXPECT_FALSE(platform::MakePlistDesktop(home.path())->OpenURL(url));
  }
}

// Accepted cases vary only in scheme case and in query and fragment. Rejected cases cover other
// schemes, missing slashes or host, a leading blank or option, inner blanks and control or delete
// characters, and a scheme that merely starts with "http".
INSTANTIATE_TEST_SUITE_P(
    Urls, PlistDesktopOpenURLTest,
    ::testing::Values(UrlCase{"HttpPlain", "http://example.com/", true},
                      UrlCase{"HttpsWithQuery", "https://example.com/a?b=c#d", true},
                      UrlCase{"HttpsUpperCase", "HTTPS://EXAMPLE.COM", true},
                      UrlCase{"HttpMixedCase", "hTTp://x", true},
                      UrlCase{"Ftp", "ftp://example.com/", false},
                      UrlCase{"File", "file:///etc/passwd", false},
                      UrlCase{"Javascript", "javascript:alert(1)", false},
                      UrlCase{"Mailto", "mailto:a@b.c", false},
                      UrlCase{"HttpWithoutSlashes", "http:example.com", false},
                      UrlCase{"HttpWithoutHost", "http://", false},
                      UrlCase{"HttpsWithoutHost", "https://", false},
                      UrlCase{"Empty", "", false},
                      UrlCase{"LeadingBlank", " http://example.com", false},
                      UrlCase{"LeadingOption", "--help http://example.com", false},
                      UrlCase{"InnerBlank", "http://example.com/a b", false},
                      UrlCase{"Newline", "http://example.com/\n", false},
                      UrlCase{"Tab", "http://example.com/\t", false},
                      UrlCase{"Delete", "http://example.com/\x7f", false},
                      UrlCase{"UnknownScheme", "httpx://example.com", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The argv is just the executable path from Contents/Linux/<CFBundleExecutable>, started directly
// and not through an opener.
TEST_F(PlistDesktopTest, LaunchApplicationStartsTheBundleExecutable) {
  MakeBundle({{"CFBundleExecutable", "FakeApp"}});
  std::string exe = Bundle() + "/Contents/Linux/FakeApp";
  WriteFile(exe, "#!/bin/sh\n");
  // Execute bits are set so that the executable check passes.
  chmod(exe.c_str(), 0755);
  ASSERT_TRUE(desktop->LaunchApplication(Bundle()));
  EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{exe}}));
}

struct LaunchFailure {
  const char* name;
  // kFile creates a script at the executable path with the given mode, kFolder creates a directory
  // there, and kNothing leaves it absent.
  const char* executableKey;  // null: no CFBundleExecutable
  enum { kNothing, kFile, kFolder } executable;
  // Used only for kFile.
  mode_t mode;
  bool aboutExecutable;  // the line names the executable, else the bundle
  const char* why;
};

class PlistDesktopLaunchFailureTest : public PlistDesktopTest, public ::testing::WithParamInterface<LaunchFailure> {};

// Each case gives exactly one stderr line for the fake bundle, then the fixed line for a bundle
// that does not exist, and starts nothing.
TEST_P(PlistDesktopLaunchFailureTest, StartsNothingAndSaysWhy) {
  const LaunchFailure& c = GetParam();
  // Without the key, another key is written so that Info.plist still parses and only the missing
  // executable name is at fault.
  if (c.executableKey) MakeBundle({{"CFBundleExecutable", c.executableKey}});
  else MakeBundle({{"CFBundleName", "x"}});
  std::string exe = Bundle() + "/Contents/Linux/FakeApp";
  if (c.executable == LaunchFailure::kFile) {
    WriteFile(exe, "#!/bin/sh\n");
    chmod(exe.c_str(), c.mode);
  } else if (c.executable == LaunchFailure::kFolder) {
    testsupport::MakeDirs(exe);
  }
  // Both calls are captured together, so the order of the two lines is checked too.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(desktop->LaunchApplication(Bundle()));
  // A bundle without Info.plist fails the same way in every case.
  EXPECT_FALSE(desktop->LaunchApplication(root.path() + "/Missing.app"));
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(started.empty());
  std::string missing = root.path() + "/Missing.app";
  EXPECT_EQ(errors, "Desktop: cannot start " + (c.aboutExecutable ? exe : Bundle()) + ": " + c.why + "\n" +
                        "Desktop: cannot start " + missing + ": its Contents/Info.plist cannot be read\n");
}

// Shared by a missing key, a key that climbs out with "..", and an absolute path. All three name
// the bundle, not a file.
constexpr const char* kNamesNoExecutable = "its Info.plist names no executable in Contents/Linux";

// Reasons that name the executable are either strerror text or the backend's own wording for a
// wrong mode or file type.
INSTANTIATE_TEST_SUITE_P(
    Failures, PlistDesktopLaunchFailureTest,
    ::testing::Values(
        LaunchFailure{"NoExecutableKey", nullptr, LaunchFailure::kFile, 0755, false, kNamesNoExecutable},
        LaunchFailure{"ExecutableMissing", "FakeApp", LaunchFailure::kNothing, 0, true, "No such file or directory"},
        LaunchFailure{"NotExecutable", "FakeApp", LaunchFailure::kFile, 0644, true, "not executable"},
        LaunchFailure{"ExecutableIsAFolder", "FakeApp", LaunchFailure::kFolder, 0, true, "not a regular file"},
        LaunchFailure{"KeyLeavesTheFolder", "../Linux/FakeApp", LaunchFailure::kFile, 0755, false,
                      kNamesNoExecutable},
        LaunchFailure{"SystemProgram", "/bin/sh", LaunchFailure::kFile, 0755, false, kNamesNoExecutable}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder and a regular file both count as existing. A missing path and an empty string do not.
TEST_F(PlistDesktopTest, PathExistsForFilesAndFoldersOnly) {
  WriteFile(home.path() + "/file", "x");
  EXPECT_TRUE(desktop->PathExists(home.path()));
  EXPECT_TRUE(desktop->PathExists(home.path() + "/file"));
  EXPECT_FALSE(desktop->PathExists(home.path() + "/missing"));
  EXPECT_FALSE(desktop->PathExists(""));
}

// BundleInfo returns the parsed Info.plist dictionary, or nullopt when the bundle has none.
TEST_F(PlistDesktopTest, BundleInfoReadsInfoPlist) {
  MakeBundle({{"CFBundleExecutable", "FakeApp"}, {"CFBundleIdentifier", "com.example.fake"}});
  auto info = desktop->BundleInfo(Bundle());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->at("CFBundleIdentifier"), Value("com.example.fake"));
  EXPECT_FALSE(desktop->BundleInfo(root.path() + "/Missing.app"));
}

// BUNDLE_PROBE is the probe program's path and PROBE_BUNDLE the bundle it is expected to find
// itself in.
TEST(PlistDesktopMainBundleTest, FoundOnlyForAnExecutableInsideABundle) {
  testsupport::Process inBundle({BUNDLE_PROBE});
  ASSERT_EQ(inBundle.Wait(std::chrono::seconds(10)), 0);
  EXPECT_EQ(inBundle.Output(), std::string(PROBE_BUNDLE) + "\n");

  // The same program in the same layout, but without Info.plist.
  testsupport::TempDir dir;
  std::string copy = dir.path() + "/Loose.app/Contents/Linux/bundle_probe";
  testsupport::MakeDirs(dir.path() + "/Loose.app/Contents/Linux");
  std::filesystem::copy_file(BUNDLE_PROBE, copy);
  testsupport::Process loose({copy});
  ASSERT_EQ(loose.Wait(std::chrono::seconds(10)), 0);
  EXPECT_EQ(loose.Output(), "(none)\n");

  // The test binary itself is in no bundle, so MakePlistDesktop with no arguments finds nothing.
  EXPECT_FALSE(platform::MakePlistDesktop()->MainBundlePath()) << "the test binary is in no bundle";
}

// The real spawner: a fake application reports how it was started.
TEST(PlistDesktopSpawnTest, LaunchedApplicationIsDetachedAndReaped) {
  // MakePlistDesktop without a spawner, so the real one starts the script.
  testsupport::TempDir root;
  std::string bundle = root.path() + "/Reporter.app";
  WriteFile(bundle + "/Contents/Info.plist", InfoPlist({{"CFBundleExecutable", "Reporter"}}));
  std::string exe = bundle + "/Contents/Linux/Reporter";
  std::string report = root.path() + "/report";
  // The script writes its pid, the target of its stdin and its session id to a .tmp file and then
  // renames it. The rename means the report either exists complete or not at all, so waiting for
  // it never reads half a file.
  WriteFile(exe, "#!/bin/sh\n"
                 "{ echo $$; readlink /proc/self/fd/0; ps -o sid= -p $$; } > '" + report + ".tmp'\n"
                 "mv '" + report + ".tmp' '" + report + "'\n");
  chmod(exe.c_str(), 0755);

  ASSERT_TRUE(platform::MakePlistDesktop(root.path())->LaunchApplication(bundle));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return FileExists(report); }, std::chrono::seconds(10)));
  std::istringstream lines(ReadFile(report));
  std::string pid, stdinTarget, sid;
  // The three values are whitespace-separated, and >> skips the padding ps puts before the session
  // id.
  lines >> pid >> stdinTarget >> sid;
  EXPECT_EQ(stdinTarget, "/dev/null");
  // A session id equal to its own pid shows that the child leads a new session.
  EXPECT_EQ(sid, pid) << "not the leader of a session of its own";
  // Nobody here waits for it, yet no zombie may stay behind.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !FileExists("/proc/" + pid); }, std::chrono::seconds(10)))
      << "the child was not reaped";
}

struct ExitCase {
  const char* name;
  const char* script;  // after the line that reports the pid
  const char* why;     // the end of the stderr line; null: no line
};

// No fixture: each case builds its own bundle and desktop.
class PlistDesktopExitAtOnceTest : public ::testing::TestWithParam<ExitCase> {};

// The real spawner, with a window that no exit here can miss.
TEST_P(PlistDesktopExitAtOnceTest, FailureRightAfterTheStartIsOneLine) {
  testsupport::TempDir root;
  std::string bundle = root.path() + "/Failing.app";
  WriteFile(bundle + "/Contents/Info.plist", InfoPlist({{"CFBundleExecutable", "Failing"}}));
  std::string exe = bundle + "/Contents/Linux/Failing";
  std::string pidFile = root.path() + "/pid";
  // The pid is reported first, with the same write-then-rename step, and then the case's script
  // runs.
  WriteFile(exe, "#!/bin/sh\necho $$ > '" + pidFile + ".tmp'; mv '" + pidFile + ".tmp' '" + pidFile + "'\n" +
                     GetParam().script);
  chmod(exe.c_str(), 0755);
  auto desktop = platform::MakePlistDesktop(root.path(), [](const std::vector<std::string>& argv) {
    return platform::SpawnDetached(argv, std::chrono::hours(1));
  });

  testing::internal::CaptureStderr();
  bool launched = desktop->LaunchApplication(bundle);
  // The report comes before the reaping, so once the child is gone it is out.
  bool ran = launched && testsupport::WaitUntil([&] { return FileExists(pidFile); }, std::chrono::seconds(10));
  // The trailing newline from echo is dropped so that the /proc path is right.
  std::string pid = ran ? ReadFile(pidFile) : "";
  if (!pid.empty() && pid.back() == '\n') pid.pop_back();
  // Stderr is read only after the child is gone, because by then any report line has been written.
  bool reaped = ran && testsupport::WaitUntil([&] { return !FileExists("/proc/" + pid); }, std::chrono::seconds(10));
  std::string errors = testing::internal::GetCapturedStderr();

  // The captured stderr is printed when the launch itself failed.
  ASSERT_TRUE(launched) << errors;
  ASSERT_TRUE(reaped) << "the child did not start or was not reaped";
  // An exit status other than zero or a signal gives exactly one line. A clean exit gives none.
  if (GetParam().why) EXPECT_EQ(errors, "Desktop: cannot start " + exe + ": " + GetParam().why + "\n");
  else EXPECT_EQ(errors, "");
}

INSTANTIATE_TEST_SUITE_P(
    Exits, PlistDesktopExitAtOnceTest,
    ::testing::Values(ExitCase{"WithAStatus", "exit 3\n", "it exited at once with status 3"},
                      ExitCase{"KilledBySignal", "kill -KILL $$\n", "it was killed at once by signal 9"},
                      // Another agent already runs: it leaves quietly, and so does the launcher.
                      ExitCase{"Cleanly", "exit 0\n", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The shebang names an interpreter that does not exist, so starting fails with ENOENT. The launch
// returns false with one line carrying its strerror text, and nothing is left to reap.
TEST(PlistDesktopExitAtOnceProgramTest, ProgramThatCannotBeExecutedIsOneLine) {
  testsupport::TempDir root;
  std::string bundle = root.path() + "/Broken.app";
  WriteFile(bundle + "/Contents/Info.plist", InfoPlist({{"CFBundleExecutable", "Broken"}}));
  std::string exe = bundle + "/Contents/Linux/Broken";
  WriteFile(exe, "#!" + root.path() + "/no-such-interpreter\n");
  chmod(exe.c_str(), 0755);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(platform::MakePlistDesktop(root.path())->LaunchApplication(bundle));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Desktop: cannot start " + exe + ": No such file or directory\n");
}

}  // namespace
