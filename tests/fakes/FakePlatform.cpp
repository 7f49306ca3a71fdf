/*
 * Builds every fake with a pointer to the one shared journal and installs each fake as its
 * platform service for the object's lifetime. DefaultSettingsRecord turns the settings table into
 * a dictionary of defaults.
 */
#include "tests/fakes/FakePlatform.h"

#include "platform/core/Service.h"
#include "shared/Identifiers.h"

namespace fakes {

using platform::Dictionary;
using platform::Value;

// String entries take defaultString, and all other entries take defaultInt.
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
  // The destructor undoes this in its body, before the member fakes are destroyed.
  InstallAll(true);
}

FakePlatform::~FakePlatform() { InstallAll(false); }

void FakePlatform::InstallAll(bool on) {
  // The explicit conversions below make Service deduce the interface type, so each fake lands in
  // the slot of its interface. With on false, nullptr goes into each slot.
  auto put = [on]<typename Service>(const std::shared_ptr<Service>& fake) {
    platform::Service<Service>::Install(on ? fake : nullptr);
  };
  put(std::shared_ptr<platform::EventLoopService>(loop));
  put(std::shared_ptr<platform::MessageBoxService>(messageBox));
  put(std::shared_ptr<platform::PreferencesService>(preferences));
  put(std::shared_ptr<platform::NotificationService>(notifications));
  put(std::shared_ptr<platform::WindowService>(windows));
  put(std::shared_ptr<platform::InputService>(input));
  put(std::shared_ptr<platform::HttpService>(http));
  put(std::shared_ptr<platform::DesktopService>(desktop));
}

}  // namespace fakes
