/*
 * Builds each test's pane from fakes that share one journal, installed as the notification,
 * desktop and user-defaults services, with the bundle's info and an agent file seeded before the
 * pane classes are registered under the bundle. MakePane then creates the pane through the
 * runtime's class lookup and loads its interface bound to that object, so every test starts with a
 * pane that has not yet loaded its view. TearDown releases the pane, then the interface, then
 * uninstalls the services in the reverse order of SetUp. The helpers find cells by tag, deliver
 * notifications addressed to the pane and read back what it posted.
 */
#include "tests/pane/PaneFixture.h"

#include <QRadioButton>

#include "platform/core/Service.h"
#include "platform/kit/Runtime.h"
#include "shared/Identifiers.h"

namespace panetest {

void PaneFixture::SetUp() {
  // All three fakes write to the same journal, so a test can check the order of steps across
  // services, such as observing before launching.
  notifications = std::make_shared<fakes::FakeNotifications>(&journal);
  desktop = std::make_shared<fakes::FakeDesktop>(&journal);
  defaults = std::make_shared<fakes::FakeUserDefaults>(&journal);
  platform::Service<platform::NotificationService>::Install(notifications);
  platform::Service<platform::DesktopService>::Install(desktop);
  platform::Service<platform::UserDefaultsService>::Install(defaults);
  desktop->infos[kBundle] = {{"CFBundleShortVersionString", "1.1.3"},
                             {"NSHumanReadableCopyright", "Copyright © 2026 Kestrovane"}};
  // An empty file at the agent's path is enough for the agent to count as present; clearing the
  // files removes it.
  desktop->files[kAgentPath] = "";
  // The loading bundle is set only for the registration and reset to empty straight after.
  platform::runtime::SetLoadingBundle(kBundle);
  RegisterTarnelloPrefPaneClasses();
  platform::runtime::SetLoadingBundle("");
  MakePane();
}

// Uses ASSERT, so callers that go on afterwards wrap it in ASSERT_NO_FATAL_FAILURE; calling it
// again replaces the pane and its interface.
void PaneFixture::MakePane() {
  const auto* cls = platform::runtime::LookUpClass("TarnelloPref");
  ASSERT_NE(cls, nullptr);
  object = cls->create();
  pane = dynamic_cast<TarnelloPref*>(object.get());
  ASSERT_NE(pane, nullptr) << "TarnelloPref made no TarnelloPref";
  pane->initWithBundle(std::make_shared<platform::NSBundle>(kBundle));
  std::string error;
  ui = platform::qt::LoadInterface(TARNELLO_PANE_UI, TARNELLO_PANE_RESOURCES, *cls, object.get(), &error);
  ASSERT_NE(ui, nullptr) << error;
}

void PaneFixture::TearDown() {
  // The pane object is released before the interface that was bound to it.
  object.reset();
  ui.reset();
  platform::Service<platform::UserDefaultsService>::Install(nullptr);
  platform::Service<platform::DesktopService>::Install(nullptr);
  platform::Service<platform::NotificationService>::Install(nullptr);
}

// Matches the cell's "tag" property, not its position among the children, and throws when no cell
// has the tag, so callers never get null.
QRadioButton* PaneFixture::Cell(const char* matrix, int tag) {
  for (auto* r : Widget<QWidget>(matrix)->findChildren<QRadioButton*>())
    if (r->property("tag").toInt() == tag) return r;
  throw std::runtime_error(std::string(matrix) + " has no cell " + std::to_string(tag));
}

void PaneFixture::Deliver(const std::string& name, const platform::Dictionary& info) {
  notifications->Deliver(name, std::string(tarnello::kPrefPaneBundleIdentifier), info);
}

// Searches from the newest post; with no Settings post it records a failure and returns a static
// empty dictionary, so the returned reference stays valid.
const platform::Dictionary& PaneFixture::LastSent() {
  for (auto it = notifications->posted.rbegin(); it != notifications->posted.rend(); ++it)
    if (it->name == tarnello::notification::kSettings) return it->userInfo;
  static const platform::Dictionary none;
  ADD_FAILURE() << "no Settings posted";
  return none;
}

// Each comparison adds 1 for a Settings post and 0 for any other.
int PaneFixture::SettingsPosts() {
  int n = 0;
  for (const auto& p : notifications->posted) n += p.name == tarnello::notification::kSettings;
  return n;
}

}  // namespace panetest
