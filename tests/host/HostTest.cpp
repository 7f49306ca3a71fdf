// preferences-host refuses every broken pane with one line naming the layer
// and a non-zero exit.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

const std::string kPane = TARNELLO_PANE_BUNDLE;

std::string InfoPlist(const std::string& executable, const std::string& principal, const std::string& nib) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleName</key><string>Broken</string>"
         "<key>CFBundleExecutable</key><string>" + executable + "</string>"
         "<key>NSPrincipalClass</key><string>" + principal + "</string>"
         "<key>NSMainNibFile</key><string>" + nib + "</string></dict></plist>\n";
}

const char* kUiHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ui version=\"4.0\"><class>mainView</class>"
                      "<widget class=\"QWidget\" name=\"mainView\">";
const char* kUiTail = "</widget></ui>";

struct HostCase {
  const char* name;
  // Builds the bundle in dir and returns the path to give the host.
  std::function<std::string(const std::string& dir)> make;
  const char* message;
  bool withDisplay = true;
};

std::string Bundle(const std::string& dir, const std::string& info, const std::string& ui,
                   const std::string& module = "copy") {
  std::string b = dir + "/Broken.prefPane";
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

std::string Widget(const std::string& props) {
  return std::string(kUiHead) + "<widget class=\"QPushButton\" name=\"bogus\">" + props + "</widget>" + kUiTail;
}

std::string Prop(const std::string& name, const std::string& type, const std::string& value) {
  return "<property name=\"" + name + "\" stdset=\"0\"><" + type + ">" + value + "</" + type + "></property>";
}

const std::string kGoodInfo = InfoPlist("TarnelloPrefPane", "TarnelloPref", "TarnelloPref");
const std::string kEmptyUi = std::string(kUiHead) + kUiTail;

class HostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostTest, FailsWithOneLineAndANonZeroStatus) {
  TempDir dir, home;
  testsupport::SessionBus bus;
  ASSERT_TRUE(bus.ok());
  std::map<std::string, std::string> env{{"HOME", home.path()},
                                         {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                         {"QT_QPA_PLATFORM", GetParam().withDisplay ? "offscreen" : ""},
                                         {"DISPLAY", GetParam().withDisplay ? ":0" : ""}};
  testsupport::Process host({TARNELLO_HOST_PATH, GetParam().make(dir.path())}, env);
  auto status = host.Wait(20s);
  ASSERT_TRUE(status.has_value()) << host.Output();
  EXPECT_NE(*status, 0);
  EXPECT_LT(*status, 128) << "a crash, not an error: " << host.Output();
  std::string out = host.Output();
  EXPECT_NE(out.find(std::string("preferences-host: ") + GetParam().message), std::string::npos) << out;
  size_t lines = 0;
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
                   return Bundle(d, InfoPlist("TarnelloPrefPane", "NoSuchPane", "TarnelloPref"), kEmptyUi);
                 },
                 "runtime: unknown principal class NoSuchPane"},
        HostCase{"MissingInterfaceFile", [](const std::string& d) { return Bundle(d, kGoodInfo, ""); },
                 "interface file "},
        HostCase{"BrokenInterfaceFile", [](const std::string& d) { return Bundle(d, kGoodInfo, "<ui><widget"); },
                 "interface file "},
        HostCase{"OutletTheClassLacks",
                 [](const std::string& d) { return Bundle(d, kGoodInfo, Widget(Prop("outlet", "bool", "true"))); },
                 "interface file "},
        HostCase{"ActionTheClassLacks",
                 [](const std::string& d) { return Bundle(d, kGoodInfo, Widget(Prop("action", "string", "nope:"))); },
                 "interface file "},
        HostCase{"NoDisplay", [](const std::string&) { return kPane; }, "X11: no display", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
