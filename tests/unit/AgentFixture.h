// A fixture that puts the agent's modules back to their program-start values
// and runs them on fakes.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>

#include "agent/display/DisplayModule.h"
#include "agent/display/DisplayUpdateTimerClass.h"
#include "agent/display/TarnelloDisplayWindow.h"
#include "agent/main/App.h"
#include "agent/main/CarbonEvents.h"
#include "agent/main/MainModule.h"
#include "agent/main/TarnelloNotificationCenterClass.h"
#include "agent/settings/SettingsModule.h"
#include "agent/update/VersionInfoModule.h"
#include "shared/Identifiers.h"
#include "tests/fakes/FakePlatform.h"

namespace agenttest {

inline const std::string kDomain(tarnello::kDomain);
inline const std::string kAgent(tarnello::kAgentBundleIdentifier);
inline const std::string kPane(tarnello::kPrefPaneBundleIdentifier);

// Puts every module field back to its program-start value.
void ResetModules();
// The agent's own releases at the end of the program.
void ReleaseAll();

inline platform::Dictionary DefaultRecord() { return fakes::DefaultSettingsRecord(); }

class AgentTest : public ::testing::Test {
 protected:
  AgentTest() { ResetModules(); }
  ~AgentTest() override { ReleaseAll(); }

  // Stores a domain, then runs the start-up as the Open event does.
  void Start(const platform::Dictionary& stored = {});
  // Fires the animation timer n times (only while it runs).
  void Tick(int n = 1);
  // Ticks until the timer stops; returns the ticks it took, or -1 past the limit.
  int TickUntilIdle(int limit = 2000);
  bool TimerRunning() const;
  // The agent's last window; throws when it made none, so that the test ends
  // there with a message instead of crashing on a null pointer.
  fakes::FakeWindow* Window() const {
    if (!p.windows->last()) throw std::runtime_error("the agent has no window");
    return p.windows->last();
  }
  int Posts(const std::string& name) const;
  // Starts with the stored defaults and the pointer at (x, y), and lets the fade-in end.
  void StartShownAt(int x, int y);
  // Sends a Settings message from the pane.
  void SendSettings(const platform::Dictionary& record);

  fakes::FakePlatform p;
};

}  // namespace agenttest
