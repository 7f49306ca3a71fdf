/*
 * Builds the application object and its menu bar, starts the agent when the application opens, and
 * releases the module globals once the event loop is over. RunAgentProgram sets the order: the
 * menu bar is attached before Run, Event_Open hands start-up to MainModule::InitializeAgent, and
 * ReleaseModules runs only after Run has returned.
 */
#include "agent/main/App.h"

#include "agent/display/DisplayModule.h"
#include "agent/display/DisplayUpdateTimerClass.h"
#include "agent/display/TarnelloDisplayWindow.h"
#include "agent/main/CarbonEvents.h"
#include "agent/main/MainModule.h"
#include "agent/main/TarnelloNotificationCenterClass.h"
#include "agent/settings/SettingsModule.h"
#include "agent/update/VersionInfoModule.h"
#include "platform/preferences/Preferences.h"

namespace {
// Works for any menu item type; every item is auto-enabled, and Name is what Child looks it up by.
template <class Item>
std::shared_ptr<platform::MenuItem> MakeItem(const char* name, const char* text, const char* shortcut) {
  auto item = std::make_shared<Item>();
  item->Name = name;
  item->AutoEnable = true;
  item->Text = text;
  item->KeyboardShortcut = shortcut;
  return item;
}
}  // namespace

void MenuBar1::Constructor() {
  Untitled1();
  Untitled2();
}

void MenuBar1::Untitled1() {
  Append(MakeItem<platform::MenuItem>("FileMenu", "&File", ""));
  // Child finds the menu just appended by its Name, so the two names must match.
  Child("FileMenu")->Append(MakeItem<platform::QuitMenuItem>("FileQuit", "E&xit", "Cmd+Q"));
}

void MenuBar1::Untitled2() {
  Append(MakeItem<platform::MenuItem>("EditMenu", "&Edit", ""));
  auto edit = Child("EditMenu");
  edit->Append(MakeItem<platform::MenuItem>("EditUndo", "&Undo", "Cmd+Z"));
  edit->Append(MakeItem<platform::MenuItem>("UntitledMenu0", "-", ""));
  edit->Append(MakeItem<platform::MenuItem>("EditCut", "Cu&t", "Cmd+X"));
  edit->Append(MakeItem<platform::MenuItem>("EditCopy", "&Copy", "Cmd+C"));
  edit->Append(MakeItem<platform::MenuItem>("EditPaste", "&Paste", "Cmd+V"));
  edit->Append(MakeItem<platform::MenuItem>("EditClear", "Clear", ""));
}

void App::Event_Open() { MainModule::InitializeAgent(); }

void ReleaseModules(App& app) {
  // The handler is cleared first because it posts through TarnelloNotificationCenter, which is
  // released two lines below.
  platform::CFPreferences::SetStoredLaterHandler({});
  app.MenuBar = nullptr;
  MainModule::TarnelloNotificationCenter = nullptr;
  MainModule::iCarbonAppEvents = nullptr;
  MainModule::iCarbonMonitor = nullptr;
  MainModule::StatusToggleHotkey = nullptr;
  MainModule::ReportedUnknownKeyName = std::string();
  DisplayModule::TarnelloDisplay = nullptr;
  DisplayModule::DisplayUpdateTimer = nullptr;
  // ShapeOpacity returns null from here on instead of reading a released array.
  DisplayModule::CurrentShapeOpacities = nullptr;
  SettingsModule::ShortcutToggleStatusKey = std::string();
  VersionInfoModule::UpdateSocket = nullptr;
}

int RunAgentProgram() {
  App app;
  app.MenuBar = std::make_shared<MenuBar1>();
  app.Run();
  ReleaseModules(app);
  // Always 0 here; main turns a lost display or bus into 1 itself.
  return 0;
}
