// A fake of every platform service the agent uses, installed together. Each
// fake keeps state, raises the same events as the real backend and offers
// test controls (fire a timer, move the pointer, press a hot key, deliver a
// notification, answer a request, advance the clock).
#pragma once

#include <memory>

#include "platform/core/Value.h"
#include "tests/fakes/FakeDesktop.h"
#include "tests/fakes/FakeEventLoop.h"
#include "tests/fakes/FakeHttp.h"
#include "tests/fakes/FakeInput.h"
#include "tests/fakes/FakeMessageBox.h"
#include "tests/fakes/FakeNotifications.h"
#include "tests/fakes/FakePreferences.h"
#include "tests/fakes/FakeWindows.h"
#include "tests/fakes/Journal.h"

namespace fakes {

// The seventeen settings keys with their defaults, as the settings pane sends them.
platform::Dictionary DefaultSettingsRecord();

// Installs a full set of fakes for the lifetime of the object.
struct FakePlatform {
  FakePlatform();
  ~FakePlatform();
  Journal journal;
  std::shared_ptr<FakeEventLoop> loop;
  std::shared_ptr<FakeMessageBox> messageBox;
  std::shared_ptr<FakePreferences> preferences;
  std::shared_ptr<FakeNotifications> notifications;
  std::shared_ptr<FakeWindowService> windows;
  std::shared_ptr<FakeInput> input;
  std::shared_ptr<FakeHttp> http;
  std::shared_ptr<FakeDesktop> desktop;

 private:
  // Puts every fake in (on) or takes them all out again.
  void InstallAll(bool on);
};

}  // namespace fakes
