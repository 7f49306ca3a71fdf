// The preference pane's principal class: the link to the agent, the update
// and help buttons, the settings form and the login items.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Value.h"
#include "platform/kit/Bundle.h"
#include "platform/kit/Controls.h"
#include "platform/kit/DistributedNotificationCenter.h"
#include "platform/kit/PreferencePane.h"

// Derives from platform::NSPreferencePane and overrides its bundle-initialisation, view-loaded and
// destructor hooks; every field below is public, so the pane's actions, callbacks and helpers all
// share one set of state.
class TarnelloPref : public platform::NSPreferencePane {
 public:
  // Defaulted, so each pointer field starts as nullptr and each flag as false; anything that reads
  // an outlet before the interface file connects it sees null.
  TarnelloPref() = default;
  ~TarnelloPref() override;  // dealloc

  // The bundle arrives as a shared_ptr, so the pane can hold shared ownership of it in
  // TarnelloPrefPaneBundle.
  void initWithBundle(std::shared_ptr<platform::NSBundle> bundle) override;
  // Runs once the outlets are set, so from here on the controls below may be used.
  void mainViewDidLoad() override;

  // Takes the notification by const reference, so the callback reads it without taking ownership
  // or changing it.
  void callbackNotificationFromAgent(const platform::NSNotification& notification);
  // These action methods take the sending object as a plain pointer and return nothing.
  void showMainHelp(platform::NSObject* sender);
  void checkForUpdate(platform::NSObject* sender);
  void setSettings(platform::NSObject* sender);
  void loadSettings();
  void addTarnelloToStartupItems();
  bool isInLoginItems(const std::string& path);
  void addToLoginItems(const std::string& path, bool hide);

  // Instance variables.
  std::shared_ptr<platform::NSBundle> TarnelloPrefPaneBundle;
  std::string TarnelloPrefPaneBundleIndentifier;
  std::string TarnelloAgentBundleIndentifier;
  std::string TarnelloDomainIndentifier;
  std::optional<std::string> TarnelloAgentPath;  // none when the bundle lacks the agent
  // Held as a raw pointer, so no smart pointer manages the centre's lifetime; it stays null until
  // assigned.
  platform::NSDistributedNotificationCenter* distNotifCenter = nullptr;
  // The four flags start false and are plain bools with no synchronisation of their own.
  bool requestingHandshake = false;
  bool prefsLoaded = false;
  bool checkingForUpdate = false;
  bool updateAvailable = false;
  std::string updateReleaseString;
  std::string updateDownloadPage;

  // Outlets, set by the interface file before mainViewDidLoad.
  platform::NSTextField* versionInfoTextField = nullptr;
  platform::NSTextField* copyrightInfoTextField = nullptr;
  platform::NSProgressIndicator* statusProgressIndicator = nullptr;
  platform::NSMatrix* statusButtonMatrix = nullptr;
  platform::NSProgressIndicator* checkForUpdateProgressIndicator = nullptr;
  platform::NSButton* checkForUpdateButton = nullptr;
  platform::NSTextField* checkForUpdateStatusTextField = nullptr;
  platform::NSColorWell* appearanceSolidColorWell = nullptr;
  platform::NSTextField* appearanceRotationAngleTextField = nullptr;
  platform::NSSlider* appearanceRotationSlider = nullptr;
  platform::NSSlider* appearanceOpacitySlider = nullptr;
  platform::NSSlider* appearanceSizeSlider = nullptr;
  platform::NSMatrix* appearanceShapeButtonMaxtrix = nullptr;
  platform::NSTextField* appearancePulsationTextField = nullptr;
  platform::NSMatrix* appearancePulsationButtonMaxtrix = nullptr;
  platform::NSMatrix* appearancePulsationMotionButtonMaxtrix = nullptr;
  platform::NSTextField* appearanceSpinTextField = nullptr;
  platform::NSMatrix* appearanceSpinButtonMaxtrix = nullptr;
  platform::NSMatrix* appearanceSpinMotionButtonMaxtrix = nullptr;
  platform::NSPopUpButton* shortcutsToggleStatusPopupButton = nullptr;
  platform::NSButton* shortcutsToggleStatusShiftCheckBox = nullptr;
  platform::NSButton* shortcutsToggleStatusControlCheckBox = nullptr;
  platform::NSButton* shortcutsToggleStatusOptionCheckBox = nullptr;
  platform::NSButton* shortcutsToggleStatusCommandCheckBox = nullptr;

 private:
  // Private, so only the pane's own methods refresh the form.
  void RefreshForm();
  // The stored value of one key of the record, read from its control.
  platform::Value FormValue(std::string_view key, const platform::NSColor& color) const;
};
