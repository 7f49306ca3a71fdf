// preferences-host refuses every broken pane with one line naming the layer
// and a non-zero exit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

// Path of the real built pane bundle, set at build time. Bundle copies its compiled module,
// RealUiWithout reads its interface file, and the NoDisplay case hands the host this bundle
// unchanged.
const std::string kPane = TARNELLO_PANE_BUNDLE;

// The three values are pasted into the XML without escaping, so a newline or tab in the principal
// class reaches the host exactly as written.
std::string InfoPlist(const std::string& executable, const std::string& principal, const std::string& nib) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleName</key><string>Broken</string>"
         "<key>CFBundleExecutable</key><string>" + executable + "</string>"
         "<key>NSPrincipalClass</key><string>" + principal + "</string>"
         "<key>NSMainNibFile</key><string>" + nib + "</string></dict></plist>\n";
}

// kUiHead opens a Qt Designer interface file whose top widget is mainView, and kUiTail closes it.
// Whatever is put between them becomes children of mainView.
const char* kUiHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ui version=\"4.0\"><class>mainView</class>"
                      "<widget class=\"QWidget\" name=\"mainView\">";
const char* kUiTail = "</widget></ui>";

// One broken pane and the error the host must print for it; name also becomes the test's parameter
// name.
struct HostCase {
  const char* name;
  // Builds the bundle in dir and returns the path to give the host.
  std::function<std::string(const std::string& dir)> make;
  // Text that must follow "preferences-host: " directly; the test matches only this start of the
  // line.
  const char* message;
  // When false, QT_QPA_PLATFORM and DISPLAY are set to empty strings instead of offscreen and :0.
  bool withDisplay = true;
  // Also on the message's one line, anywhere after it.
  const char* detail = "";
};

// Lays out name/Contents/Linux and Contents/Resources under dir and returns the bundle path. An
// empty info or ui leaves that file out. module "copy" copies the real compiled module; any other
// string becomes the module file's contents, so "garbage" gives a module that cannot load.
std::string Bundle(const std::string& dir, const std::string& info, const std::string& ui,
                   const std::string& module = "copy", const std::string& name = "Broken.prefPane") {
  std::string b = dir + "/" + name;
  testsupport::MakeDirs(b + "/Contents/Linux");
  testsupport::MakeDirs(b + "/Contents/Resources");
  if (!info.empty()) testsupport::WriteFile(b + "/Contents/Info.plist", info);
  if (!ui.empty()) testsupport::WriteFile(b + "/Contents/Resources/TarnelloPref.ui", ui);
  if (module == "copy")
    testsupport::RunCommand({"cp", kPane + "/Contents/Linux/TarnelloPrefPane", b + "/Contents/Linux/TarnelloPrefPane"});
  else
    testsupport::WriteFile(b + "/Contents/Linux/TarnelloPrefPane", module);
  return b;
}

// A single QPushButton named bogus carrying props, inside an otherwise empty mainView.
std::string Widget(const std::string& props) {
  return std::string(kUiHead) + "<widget class=\"QPushButton\" name=\"bogus\">" + props + "</widget>" + kUiTail;
}

// Builds a dynamic property (stdset="0"). For example, Prop("outlet", "bool", "true") gives
// <property name="outlet" stdset="0"><bool>true</bool></property>.
std::string Prop(const std::string& name, const std::string& type, const std::string& value) {
  return "<property name=\"" + name + "\" stdset=\"0\"><" + type + ">" + value + "</" + type + "></property>";
}

// Names the real executable, principal class and nib, so a case that uses it fails only on the
// part it breaks.
const std::string kGoodInfo = InfoPlist("TarnelloPrefPane", "TarnelloPref", "TarnelloPref");
const std::string kEmptyUi = std::string(kUiHead) + kUiTail;

// Puts a FIFO where a file of the bundle should be: nobody ever writes to it.
std::string WithFifo(const std::string& bundle, const std::string& file) {
  // mkfifo fails on an existing path, so the copied or written file is removed first. Neither
  // call's result is checked.
  std::remove((bundle + "/" + file).c_str());
  mkfifo((bundle + "/" + file).c_str(), 0644);
  return bundle;
}

// Wraps levels nested QWidget elements in mainView. Nested(2) gives mainView > level > level.
std::string Nested(int levels) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += "<widget class=\"QWidget\" name=\"level\">";
    close += "</widget>";
  }
  return std::string(kUiHead) + open + close + kUiTail;
}

// The pane's own interface file with one outlet left out.
std::string RealUiWithout(const std::string& outlet) {
  // Finds the first name="outlet" in the real file, then the next outlet marker after it, and
  // erases only that marker. The widget stays in the file but is no longer flagged as an outlet.
  std::string ui = testsupport::ReadFile(kPane + "/Contents/Resources/TarnelloPref.ui");
  const std::string mark = "<property name=\"outlet\" stdset=\"0\"><bool>true</bool></property>";
  size_t widget = ui.find("name=\"" + outlet + "\"");
  // npos from the first search carries through, so a missing widget and a missing marker both end
  // in the empty return.
  size_t property = widget == std::string::npos ? widget : ui.find(mark, widget);
  // An empty string makes Bundle write no interface file at all.
  if (property == std::string::npos) return "";
  return ui.erase(property, mark.size());
}

std::string Label(const std::string& name, const std::string& props) {
  return "<widget class=\"QLabel\" name=\"" + name + "\">" + props + "</widget>";
}

class HostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostTest, FailsWithOneLineAndANonZeroStatus) {
  // HOME points at an empty temporary directory, and a private session bus is started, so the host
  // sees no real user settings or bus.
  TempDir dir, home;
  testsupport::SessionBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  std::map<std::string, std::string> env{{"HOME", home.path()},
                                         {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                         {"QT_QPA_PLATFORM", GetParam().withDisplay ? "offscreen" : ""},
                                         {"DISPLAY", GetParam().withDisplay ? ":0" : ""}};
  testsupport::Process host({TARNELLO_HOST_PATH, GetParam().make(dir.path())}, env);
  // The host must exit within 20 seconds. A host blocked on one of the FIFOs would trip the
  // assert, and the assert prints its output.
  auto status = host.Wait(20s);
  ASSERT_TRUE(status.has_value()) << host.Output();
  EXPECT_NE(*status, 0);
  // Statuses of 128 and above are treated as death by a signal rather than a reported error.
  EXPECT_LT(*status, 128) << "a crash, not an error: " << host.Output();
  std::string out = host.Output();
  size_t at = out.find(std::string("preferences-host: ") + GetParam().message);
  ASSERT_NE(at, std::string::npos) << out;
  // If the output does not end in a newline, find returns npos and substr clamps the length, so
  // line runs to the end of the output.
  const std::string line = out.substr(at, out.find('\n', at) - at);
  // An empty detail is found at position 0, so cases without one pass this check.
  EXPECT_NE(line.find(GetParam().detail), std::string::npos) << line;
  size_t lines = 0;
  // Counts every "preferences-host:" anywhere in the output, so a second error line, even an
  // identical one, fails the case.
  for (size_t at = out.find("preferences-host:"); at != std::string::npos; at = out.find("preferences-host:", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Host, HostTest,
    ::testing::Values(
        HostCase{"NoSuchBundle", [](const std::string& d) { return d + "/Nothing.prefPane"; }, "bundle: no such pane"},
        HostCase{"NoInfoPlist", [](const std::string& d) { return Bundle(d, "", kEmptyUi); }, "bundle: "},
        HostCase{"ModuleDoesNotLoad", [](const std::string& d) { return Bundle(d, kGoodInfo, kEmptyUi, "garbage"); },
                 "module: "},
        HostCase{"UnknownPrincipalClass",
                 [](const std::string& d) {
                   // The module is the real one, but it defines no class named NoSuchPane.
                   return Bundle(d, InfoPlist("TarnelloPrefPane", "NoSuchPane", "TarnelloPref"), kEmptyUi);
                 },
                 "runtime: unknown principal class NoSuchPane"},
        HostCase{"MissingInterfaceFile", [](const std::string& d) { return Bundle(d, kGoodInfo, ""); },
                 "interface file "},
        HostCase{"BrokenInterfaceFile", [](const std::string& d) { return Bundle(d, kGoodInfo, "<ui><widget"); },
                 "interface file "},
        HostCase{"OutletTheClassLacks",
                 [](const std::string& d) { return Bundle(d, kGoodInfo, Widget(Prop("outlet", "bool", "true"))); },
                 "interface file ", true, "outlet bogus is not an outlet of TarnelloPref"},
        HostCase{"ActionTheClassLacks",
                 [](const std::string& d) { return Bundle(d, kGoodInfo, Widget(Prop("action", "string", "nope:"))); },
                 "interface file ", true, "action nope: of bogus is not a method of TarnelloPref"},
        HostCase{"OutletTheFileLacks",
                 [](const std::string& d) { return Bundle(d, kGoodInfo, RealUiWithout("appearanceSizeSlider")); },
                 "interface file ", true, ": outlet appearanceSizeSlider of TarnelloPref is not in the file"},
        HostCase{"OutletTwiceInTheFile",
                 [](const std::string& d) {
                   // Two labels share one name, and both are flagged as outlets.
                   const std::string outlet = Prop("outlet", "bool", "true");
                   return Bundle(d, kGoodInfo,
                                 std::string(kUiHead) + Label("versionInfoTextField", outlet) +
                                     Label("versionInfoTextField", outlet) + kUiTail);
                 },
                 "interface file ", true, "outlet versionInfoTextField of TarnelloPref appears more than once"},
        HostCase{"ModuleIsAFifo",
                 [](const std::string& d) {
                   // The module path is a FIFO. Opening a FIFO for reading blocks until a writer
                   // appears, so the host has to reject it before reading it.
                   return WithFifo(Bundle(d, kGoodInfo, kEmptyUi), "Contents/Linux/TarnelloPrefPane");
                 },
                 "module: ", true, "TarnelloPrefPane is not a regular file"},
        HostCase{"InfoPlistIsAFifo",
                 [](const std::string& d) { return WithFifo(Bundle(d, kGoodInfo, kEmptyUi), "Contents/Info.plist"); },
                 "bundle: "},
        HostCase{"InterfaceFileIsAFifo",
                 [](const std::string& d) {
                   return WithFifo(Bundle(d, kGoodInfo, kEmptyUi), "Contents/Resources/TarnelloPref.ui");
                 },
                 "interface file ", true, "cannot be read"},
        HostCase{"ImageIsAFifo",
                 [](const std::string& d) {
                   // The label's pixmap names pipe.png, which is then created as a FIFO in
                   // Resources.
                   std::string ui = std::string(kUiHead) +
                                    Label("picture", "<property name=\"pixmap\"><pixmap>pipe.png</pixmap></property>") +
                                    kUiTail;
                   return WithFifo(Bundle(d, kGoodInfo, ui), "Contents/Resources/pipe.png");
                 },
                 "interface file ", true, "image pipe.png is not a regular file"},
        HostCase{"InterfaceNestedTooDeep", [](const std::string& d) { return Bundle(d, kGoodInfo, Nested(100000)); },
                 "interface file ", true, "nests deeper than"},
        HostCase{"NewlineInTheBundlePath",
                 [](const std::string& d) { return Bundle(d, "", kEmptyUi, "copy", "Bro\nken.prefPane"); }, "bundle: ",
                 true, "Bro\\nken.prefPane has no readable Contents/Info.plist"},
        HostCase{"ControlCharactersInTheClassName",
                 [](const std::string& d) {
                   // A newline and a tab in the principal class must come back escaped as \n and
                   // \t.
                   return Bundle(d, InfoPlist("TarnelloPrefPane", "No\nSuch\tPane", "TarnelloPref"), kEmptyUi);
                 },
                 "runtime: unknown principal class No\\nSuch\\tPane"},
        HostCase{"NewlineInAnOutletName",
                 [](const std::string& d) {
                   // The XML reference &#10; decodes to a newline inside the widget name, which
                   // must likewise be printed escaped.
                   return Bundle(d, kGoodInfo, std::string(kUiHead) +
                                                   Label("bo&#10;gus", Prop("outlet", "bool", "true")) + kUiTail);
                 },
                 "interface file ", true, "outlet bo\\ngus is not an outlet of TarnelloPref"},
        HostCase{"NoDisplay", [](const std::string&) { return kPane; }, "X11: no display", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
