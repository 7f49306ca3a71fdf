#include "tests/fakes/FakePlatform.h"

#include "platform/core/Service.h"
#include "shared/Identifiers.h"

namespace fakes {

using platform::Dictionary;
using platform::Value;

Dictionary DefaultSettingsRecord() {
  Dictionary d;
  for (const auto& def : tarnello::kSettingsRecord)
    d[std::string(def.key)] = def.isString ? Value(std::string(def.defaultString)) : Value(def.defaultInt);
  return d;
}

FakePlatform::FakePlatform()
    : loop(std::make_shared<FakeEventLoop>(&journal)),
      messageBox(std::make_shared<FakeMessageBox>(&journal)),
      preferences(std::make_shared<FakePreferences>(&journal)),
      notifications(std::make_shared<FakeNotifications>(&journal)),
      windows(std::make_shared<FakeWindowService>(&journal)),
      input(std::make_shared<FakeInput>(&journal)),
      http(std::make_shared<FakeHttp>(&journal)),
      desktop(std::make_shared<FakeDesktop>(&journal)) {
  using platform::Service;
  Service<platform::EventLoopService>::Install(loop);
  Service<platform::MessageBoxService>::Install(messageBox);
  Service<platform::PreferencesService>::Install(preferences);
  Service<platform::NotificationService>::Install(notifications);
  Service<platform::WindowService>::Install(windows);
  Service<platform::InputService>::Install(input);
  Service<platform::HttpService>::Install(http);
  Service<platform::DesktopService>::Install(desktop);
}

FakePlatform::~FakePlatform() {
  using platform::Service;
  Service<platform::EventLoopService>::Install(nullptr);
  Service<platform::MessageBoxService>::Install(nullptr);
  Service<platform::PreferencesService>::Install(nullptr);
  Service<platform::NotificationService>::Install(nullptr);
  Service<platform::WindowService>::Install(nullptr);
  Service<platform::InputService>::Install(nullptr);
  Service<platform::HttpService>::Install(nullptr);
  Service<platform::DesktopService>::Install(nullptr);
}

}  // namespace fakes
