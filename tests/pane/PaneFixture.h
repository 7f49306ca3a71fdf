// TarnelloPref with the real interface file's widgets (offscreen) and fake
// services: notifications, desktop (bundle, workspace, help) and defaults.
#pragma once

#include <gtest/gtest.h>

#include <QWidget>
#include <memory>
#include <stdexcept>
#include <string>

#include "pane/TarnelloPref.h"
#include "platform/qt/QtInterface.h"
#include "tests/fakes/FakeUserDefaults.h"
#include "tests/fakes/FakeDesktop.h"
#include "tests/fakes/FakeNotifications.h"
#include "tests/fakes/FakePlatform.h"

class QRadioButton;

void RegisterTarnelloPrefPaneClasses();

namespace panetest {

inline constexpr const char* kBundle = "/Applications/Tarnello.prefPane";
inline const std::string kAgentPath = std::string(kBundle) + "/Contents/Resources/TarnelloAgent.app";
inline constexpr const char* kDomain = "com.kestrovane.tarnello";

class PaneFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the interface file and binds a new pane; mainViewDidLoad is not run.
  void MakePane();
  void LoadView() { pane->mainViewDidLoad(); }
  void Deliver(const std::string& name, const platform::Dictionary& info = {});

  // A widget of the form, never null: a missing one throws, which ends the
  // test with its name where a null pointer would crash the whole run.
  template <class W>
  W* Widget(const char* name) {
    auto* w = ui->mainView()->findChild<W*>(name);
    if (!w) throw std::runtime_error(std::string("the form has no ") + W::staticMetaObject.className() + " " + name);
    return w;
  }
  // A matrix's cell by its tag, never null (as Widget).
  QRadioButton* Cell(const char* matrix, int tag);
  // The settings the pane sent last, and the domain it holds.
  const platform::Dictionary& LastSent();
  platform::Dictionary Held() { return defaults->held.at(kDomain).value_or(platform::Dictionary{}); }
  int SettingsPosts();

  fakes::Journal journal;
  std::shared_ptr<fakes::FakeNotifications> notifications;
  std::shared_ptr<fakes::FakeDesktop> desktop;
  std::shared_ptr<fakes::FakeUserDefaults> defaults;
  std::unique_ptr<platform::NSObject> object;
  TarnelloPref* pane = nullptr;
  std::unique_ptr<platform::qt::LoadedInterface> ui;
};

}  // namespace panetest
