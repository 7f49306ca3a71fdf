/*
 * Controller of the Tarnello preference pane: it fills the form from the Tarnello defaults domain,
 * writes the whole form back and sends it to the agent on each setSettings action, and talks to
 * the agent through distributed notifications. mainViewDidLoad must run first: it resolves the
 * bundle and identifiers, registers the observers, loads the form, launches the agent and posts
 * the handshake. The on/off cells then stay disabled until the agent answers. Update checks go out
 * as a notification and come back through callbackNotificationFromAgent, gated by
 * checkingForUpdate. The agent is also added to the loginwindow login items when its path is not
 * already listed there.
 */
#include "pane/TarnelloPref.h"

#include <cmath>

#include "platform/app/Framework.h"
#include "platform/kit/UserDefaults.h"
#include "platform/kit/Workspace.h"
#include "shared/Identifiers.h"

using platform::Dictionary;
using platform::Value;

namespace {

namespace key = tarnello::key;
namespace note = tarnello::notification;

// Login items live in this persistent domain as an array under kLoginItemsKey, whose entries are
// dictionaries with Path and Hide.
constexpr const char* kLoginWindowDomain = "loginwindow";
constexpr const char* kLoginItemsKey = "AutoLaunchedApplicationDictionary";

std::string S(std::string_view v) { return std::string(v); }

// Finds the record entry for a key through its index; DefaultInt and the pop-up's default title
// both come from here.
const tarnello::SettingDefinition& Definition(std::string_view k) {
  return tarnello::kSettingsRecord.at(tarnello::SettingIndex(k));
}

int32_t DefaultInt(std::string_view k) { return Definition(k).defaultInt; }

// intValue of a stored number; a value of another kind counts as missing.
std::optional<int32_t> IntValue(const std::optional<Value>& v) {
  if (!v) return std::nullopt;
  // Integers outside 32 bits are clamped, so 5000000000 reads as 2147483647.
  if (v->IsInteger()) {
    int64_t i = v->AsInteger();
    return static_cast<int32_t>(std::clamp<int64_t>(i, INT32_MIN, INT32_MAX));
  }
  // Reals are truncated toward zero before the same clamp: 12.9 gives 12 and -2.7 gives -2, while
  // NaN counts as missing.
  if (v->IsReal()) {
    double d = v->AsReal();
    if (std::isnan(d)) return std::nullopt;
    return static_cast<int32_t>(std::clamp(std::trunc(d), double(INT32_MIN), double(INT32_MAX)));
  }
  // Booleans read as 1 or 0, so a check box stored as true shows on.
  if (v->IsBoolean()) return v->AsBoolean() ? 1 : 0;
  // Any other kind gives none, and the caller falls back to the key's default.
  return std::nullopt;
}

// floatValue of a stored colour component, none when it is no number.
std::optional<float> FloatValue(const std::optional<Value>& v) {
  if (!v) return std::nullopt;
  if (v->IsInteger()) return static_cast<float>(v->AsInteger());
  // Unlike IntValue, a boolean is no number here; nothing is clamped at this point because
  // Component clamps after dividing.
  if (v->IsReal() && !std::isnan(v->AsReal())) return static_cast<float>(v->AsReal());
  return std::nullopt;
}

// A colour component from its stored value: divided in single precision, and
// kept within the device range as the colour would keep it.
float Component(float stored) { return std::clamp(stored / 255.0f, 0.0f, 1.0f); }

// Truncates rather than rounds: 1.0 stores 255, and 0.5 stores 127 because 127.5 is cut down.
int32_t StoredComponent(float component) { return static_cast<int32_t>(component * 255.0f); }

// Used for every radio matrix; DefaultInt gives the tag of the default cell.
void SelectTagOrDefault(platform::NSMatrix* matrix, std::optional<int32_t> stored, std::string_view k) {
  if (!matrix) return;
  // A code that names no cell shows the default cell, which the next store writes.
  if (!stored || !matrix->selectCellWithTag(*stored)) matrix->selectCellWithTag(DefaultInt(k));
}

// A missing or non-numeric value shows the key's default; a stored number goes to setIntValue
// without any range check here.
void SetSlider(platform::NSSlider* slider, std::optional<int32_t> stored, std::string_view k) {
  if (slider) slider->setIntValue(stored.value_or(DefaultInt(k)));
}

// Any non-zero stored number checks the box, so 2 or -1 also shows on.
void SetCheckBox(platform::NSButton* box, std::optional<int32_t> stored, std::string_view k) {
  if (box) box->setState(stored.value_or(DefaultInt(k)) != 0 ? platform::NSOnState : platform::NSOffState);
}

// A control missing from the interface file reads as 0, and setSettings then writes 0 for that
// key.
int32_t Tag(platform::NSMatrix* m) { return m ? m->selectedTag() : 0; }
int32_t IntOf(platform::NSSlider* s) { return s ? s->intValue() : 0; }
int32_t StateOf(platform::NSButton* b) { return b && b->state() == platform::NSOnState ? 1 : 0; }

// A key that is absent or holds no string gives an empty string, so the version label still reads
// "Version " with nothing after it.
std::string InfoString(const Dictionary& info, const char* k) {
  auto it = info.find(k);
  return it != info.end() && it->second.IsString() ? it->second.AsString() : std::string();
}

}  // namespace

// The observers from mainViewDidLoad capture this, so they are removed before the object goes;
// distNotifCenter is set only by mainViewDidLoad.
TarnelloPref::~TarnelloPref() {
  if (distNotifCenter) distNotifCenter->removeObserver(this);
}

// Only forwards to the base class; the pane's own setup waits for mainViewDidLoad, which the host
// calls after loading the interface file.
void TarnelloPref::initWithBundle(std::shared_ptr<platform::NSBundle> bundle) {
  platform::NSPreferencePane::initWithBundle(std::move(bundle));
}

void TarnelloPref::mainViewDidLoad() {
  // The identifiers are set before the observers below because those observers filter on the
  // pane's identifier.
  TarnelloPrefPaneBundle = platform::NSBundle::bundleForClass("TarnelloPref");
  TarnelloPrefPaneBundleIndentifier = S(tarnello::kPrefPaneBundleIdentifier);
  TarnelloAgentBundleIndentifier = S(tarnello::kAgentBundleIdentifier);
  TarnelloDomainIndentifier = S(tarnello::kDomain);
  // None when the bundle or its TarnelloAgent.app resource is missing; the launch and the
  // login-item code below both test it.
  TarnelloAgentPath = TarnelloPrefPaneBundle ? TarnelloPrefPaneBundle->pathForResource("TarnelloAgent", "app")
                                             : std::nullopt;
  checkingForUpdate = false;
  updateAvailable = false;
  distNotifCenter = &platform::NSDistributedNotificationCenter::defaultCenter();
  // All three agent messages go to one callback, which dispatches by name; they are registered
  // before the handshake is posted, so a quick reply is not missed.
  for (auto name : {note::kHandshake, note::kUpdateCheckResponse, note::kAgentUpdatedSettings})
    distNotifCenter->addObserver(
        this, [this](const platform::NSNotification& n) { callbackNotificationFromAgent(n); }, S(name),
        TarnelloPrefPaneBundleIndentifier);

  Dictionary info = TarnelloPrefPaneBundle ? TarnelloPrefPaneBundle->localizedInfoDictionary() : Dictionary{};
  if (versionInfoTextField)
    versionInfoTextField->setStringValue("Version " + InfoString(info, "CFBundleShortVersionString"));
  if (copyrightInfoTextField) copyrightInfoTextField->setStringValue(InfoString(info, "NSHumanReadableCopyright"));
  if (appearancePulsationTextField) appearancePulsationTextField->setFont(platform::NSFont::boldSystemFontOfSize(13.0));
  if (appearanceSpinTextField) appearanceSpinTextField->setFont(platform::NSFont::boldSystemFontOfSize(13.0));

  // prefsLoaded stays false while loadSettings fills the controls, so a setSettings action fired
  // during that time is dropped instead of storing a half-filled form.
  prefsLoaded = false;
  loadSettings();
  prefsLoaded = true;

  // Set before the agent is launched and asked, so the callback accepts the first handshake reply.
  requestingHandshake = true;
  // Without the agent in the bundle there is nothing to start; the on/off
  // cells then stay disabled, which tells the user the highlight is not there.
  if (TarnelloAgentPath)
    platform::NSWorkspace::sharedWorkspace().launchApplication(*TarnelloAgentPath);
  else
    platform::System::DebugLog("Tarnello: the pane bundle holds no TarnelloAgent.app; the highlight cannot be started");
  // Posted whether or not the launch above happened.
  distNotifCenter->postNotificationName(S(note::kHandshake), TarnelloAgentBundleIndentifier);
  if (statusProgressIndicator) statusProgressIndicator->startAnimation(this);
  // These cells stay disabled until callbackNotificationFromAgent handles the handshake reply and
  // enables them again.
  if (statusButtonMatrix) {
    for (int tag : {tarnello::kStatusOn, tarnello::kStatusOff})
      if (auto* cell = statusButtonMatrix->cellWithTag(tag)) cell->setEnabled(false);
  }
  addTarnelloToStartupItems();
}

void TarnelloPref::callbackNotificationFromAgent(const platform::NSNotification& notification) {
  // A notification without userInfo counts as an empty dictionary, so a response that lacks
  // kUpdateAvailable means no update.
  const Dictionary userInfo = notification.userInfo.value_or(Dictionary{});
  const std::string& name = notification.name;
  if (name == note::kHandshake) {
    // Only the first reply after a request is handled; any later handshake changes nothing.
    if (!requestingHandshake) return;
    requestingHandshake = false;
    if (statusProgressIndicator) statusProgressIndicator->stopAnimation(this);
    if (statusButtonMatrix) {
      for (int tag : {tarnello::kStatusOn, tarnello::kStatusOff})
        if (auto* cell = statusButtonMatrix->cellWithTag(tag)) cell->setEnabled(true);
    }
  } else if (name == note::kAgentUpdatedSettings) {
    // The agent changed the stored settings itself; the form is read again from the domain and
    // nothing is written back.
    loadSettings();
  } else if (name == note::kUpdateCheckResponse) {
    // A response that comes after a cancel, or that nobody asked for, is dropped, and the button
    // keeps its current title.
    if (!checkingForUpdate) return;
    if (checkForUpdateProgressIndicator) checkForUpdateProgressIndicator->stopAnimation(this);
    checkingForUpdate = false;
    auto available = userInfo.find(S(note::kUpdateAvailable));
    // boolValue: a boolean, or a number that is not zero.
    updateAvailable = available != userInfo.end() &&
                      (available->second.AsBoolean() || IntValue(available->second).value_or(0) != 0);
    // updateAvailable also changes the next checkForUpdate click: it opens updateDownloadPage
    // instead of starting another check.
    if (updateAvailable) {
      // Missing or non-string fields leave empty strings, so the status could read "Tarnello
      // version  is available." with no number.
      updateReleaseString = InfoString(userInfo, note::kReleaseString.data());
      updateDownloadPage = InfoString(userInfo, note::kDownloadPage.data());
      if (checkForUpdateButton) checkForUpdateButton->setTitle("Get Update");
      if (checkForUpdateStatusTextField)
        checkForUpdateStatusTextField->setStringValue("Tarnello version " + updateReleaseString + " is available.");
    } else {
      if (checkForUpdateButton) checkForUpdateButton->setTitle("Check For Update");
      if (checkForUpdateStatusTextField) checkForUpdateStatusTextField->setStringValue("No new updates were available.");
    }
  }
}

// Opens the main anchor of the pane's help book; the sender is not used.
void TarnelloPref::showMainHelp(platform::NSObject*) {
  platform::NSHelpManager::sharedHelpManager().openHelpAnchor(S(tarnello::kHelpAnchorMain),
                                                              S(tarnello::kHelpBookName));
}

// One button with three roles, picked by state: open the download page once an update is known,
// cancel a pending check, or start a new one.
void TarnelloPref::checkForUpdate(platform::NSObject*) {
  if (updateAvailable) {
    // Only a web address is opened; anything else the reply named is dropped.
    if (auto url = platform::NSURL::URLWithString(updateDownloadPage))
      platform::NSWorkspace::sharedWorkspace().openURL(*url);
    return;
  }
  // Cancelling only clears the flag here; nothing is sent to the agent, and the callback ignores
  // its late reply because checkingForUpdate is false.
  if (checkingForUpdate) {
    checkingForUpdate = false;
    if (checkForUpdateButton) checkForUpdateButton->setTitle("Check For Update");
    if (checkForUpdateStatusTextField) checkForUpdateStatusTextField->setStringValue("Update check canceled.");
    if (checkForUpdateProgressIndicator) checkForUpdateProgressIndicator->stopAnimation(this);
    return;
  }
  // The callback accepts an update response only while this flag is set.
  checkingForUpdate = true;
  if (distNotifCenter) distNotifCenter->postNotificationName(S(note::kCheckForUpdate), TarnelloAgentBundleIndentifier);
  if (checkForUpdateButton) checkForUpdateButton->setTitle("Cancel");
  if (checkForUpdateStatusTextField) {
    checkForUpdateStatusTextField->setHidden(false);
    checkForUpdateStatusTextField->setStringValue("Checking for updates...");
  }
  if (checkForUpdateProgressIndicator) checkForUpdateProgressIndicator->startAnimation(this);
}

// Whichever control sent the action, the whole form is written, not just the control that changed.
void TarnelloPref::setSettings(platform::NSObject*) {
  if (!prefsLoaded) return;
  auto defaults = platform::NSUserDefaults::standardUserDefaults();
  // Starts from the stored domain, so keys outside kPaneWritingOrder keep their values.
  Dictionary dictionary = defaults->persistentDomainForName(TarnelloDomainIndentifier).value_or(Dictionary{});

  // Without a colour well the colour falls back to opaque red, which is also what loadSettings
  // shows for missing components.
  platform::NSColor color = appearanceSolidColorWell ? appearanceSolidColorWell->color()
                                                     : platform::NSColor::colorWithDeviceRed(1, 0, 0, 1);
  // Each key in kPaneWritingOrder is overwritten from the form; for example, the opacity slider at
  // 80 stores 80 under key::kOpacity.
  for (std::string_view k : tarnello::kPaneWritingOrder) dictionary[S(k)] = FormValue(k, color);

  const Dictionary userInfo = dictionary;
  // The agent receives the full merged dictionary, including keys the pane does not edit, and it
  // is posted before the stored domain is replaced.
  distNotifCenter->postNotificationName(S(note::kSettings), TarnelloAgentBundleIndentifier, &userInfo, true);
  // Removing and then setting replaces the domain as a whole with the merged dictionary.
  defaults->removePersistentDomainForName(TarnelloDomainIndentifier);
  defaults->setPersistentDomain(dictionary, TarnelloDomainIndentifier);
  // Keeps the rotation label and the modifier boxes in step with the controls just saved.
  RefreshForm();
}

// Maps one settings key to the value its control shows; a key not listed here returns an empty
// Value.
Value TarnelloPref::FormValue(std::string_view k, const platform::NSColor& color) const {
  if (k == key::kStatus) return Value(Tag(statusButtonMatrix));
  // The colour is passed in, so all three components come from one read of the colour well.
  if (k == key::kColorRed) return Value(StoredComponent(color.redComponent()));
  if (k == key::kColorGreen) return Value(StoredComponent(color.greenComponent()));
  if (k == key::kColorBlue) return Value(StoredComponent(color.blueComponent()));
  if (k == key::kRotation) return Value(IntOf(appearanceRotationSlider));
  if (k == key::kOpacity) return Value(IntOf(appearanceOpacitySlider));
  if (k == key::kSize) return Value(IntOf(appearanceSizeSlider));
  if (k == key::kShape) return Value(Tag(appearanceShapeButtonMaxtrix));
  if (k == key::kPulsation) return Value(Tag(appearancePulsationButtonMaxtrix));
  if (k == key::kPulsationMotion) return Value(Tag(appearancePulsationMotionButtonMaxtrix));
  if (k == key::kSpin) return Value(Tag(appearanceSpinButtonMaxtrix));
  if (k == key::kSpinMotion) return Value(Tag(appearanceSpinMotionButtonMaxtrix));
  // The shortcut key is stored by its pop-up title, or as an empty string when there is no pop-up;
  // loadSettings selects by the same title.
  if (k == key::kToggleStatusKey)
    return Value(shortcutsToggleStatusPopupButton ? shortcutsToggleStatusPopupButton->titleOfSelectedItem() : "");
  if (k == key::kToggleStatusShift) return Value(StateOf(shortcutsToggleStatusShiftCheckBox));
  if (k == key::kToggleStatusControl) return Value(StateOf(shortcutsToggleStatusControlCheckBox));
  if (k == key::kToggleStatusOption) return Value(StateOf(shortcutsToggleStatusOptionCheckBox));
  if (k == key::kToggleStatusCommand) return Value(StateOf(shortcutsToggleStatusCommandCheckBox));
  return Value();
}

// A fresh reader with the Tarnello domain added as a suite; it is synchronized first, so values
// written since the last read are picked up, including after the agent's update notice.
void TarnelloPref::loadSettings() {
  platform::NSUserDefaults reader;
  reader.addSuiteNamed(TarnelloDomainIndentifier);
  reader.synchronize();
  // Each lookup goes through IntValue, so a missing or non-numeric value becomes none and the
  // helpers use the key's default.
  auto intFor = [&](std::string_view k) { return IntValue(reader.objectForKey(S(k))); };

  if (statusButtonMatrix) SelectTagOrDefault(statusButtonMatrix, intFor(key::kStatus), key::kStatus);
  auto red = FloatValue(reader.objectForKey(S(key::kColorRed)));
  auto green = FloatValue(reader.objectForKey(S(key::kColorGreen)));
  auto blue = FloatValue(reader.objectForKey(S(key::kColorBlue)));
  if (appearanceSolidColorWell) {
    // All three components are needed, and with any one missing or not a number the well shows
    // opaque red; stored 255, 128 and 0 give about 1.0, 0.502 and 0.0.
    if (red && green && blue)
      appearanceSolidColorWell->setColor(
          platform::NSColor::colorWithDeviceRed(Component(*red), Component(*green), Component(*blue), 1.0f));
    else
      appearanceSolidColorWell->setColor(platform::NSColor::colorWithDeviceRed(1.0f, 0.0f, 0.0f, 1.0f));
  }
  SetSlider(appearanceRotationSlider, intFor(key::kRotation), key::kRotation);
  SetSlider(appearanceOpacitySlider, intFor(key::kOpacity), key::kOpacity);
  SetSlider(appearanceSizeSlider, intFor(key::kSize), key::kSize);
  SelectTagOrDefault(appearanceShapeButtonMaxtrix, intFor(key::kShape), key::kShape);
  SelectTagOrDefault(appearancePulsationButtonMaxtrix, intFor(key::kPulsation), key::kPulsation);
  SelectTagOrDefault(appearancePulsationMotionButtonMaxtrix, intFor(key::kPulsationMotion), key::kPulsationMotion);
  SelectTagOrDefault(appearanceSpinButtonMaxtrix, intFor(key::kSpin), key::kSpin);
  SelectTagOrDefault(appearanceSpinMotionButtonMaxtrix, intFor(key::kSpinMotion), key::kSpinMotion);
  if (shortcutsToggleStatusPopupButton) {
    auto stored = reader.objectForKey(S(key::kToggleStatusKey));
    // A name the pop-up does not offer shows the default key.
    if (!stored || !stored->IsString() || !shortcutsToggleStatusPopupButton->selectItemWithTitle(stored->AsString()))
      shortcutsToggleStatusPopupButton->selectItemWithTitle(S(Definition(key::kToggleStatusKey).defaultString));
  }
  SetCheckBox(shortcutsToggleStatusShiftCheckBox, intFor(key::kToggleStatusShift), key::kToggleStatusShift);
  SetCheckBox(shortcutsToggleStatusControlCheckBox, intFor(key::kToggleStatusControl), key::kToggleStatusControl);
  SetCheckBox(shortcutsToggleStatusOptionCheckBox, intFor(key::kToggleStatusOption), key::kToggleStatusOption);
  SetCheckBox(shortcutsToggleStatusCommandCheckBox, intFor(key::kToggleStatusCommand), key::kToggleStatusCommand);
  // Without this the angle label and the modifier boxes would keep the state they had before the
  // controls were reloaded.
  RefreshForm();
}

// A rotation slider at 90 shows "90 degrees"; when the selected shortcut key is the none entry,
// the four modifier boxes are disabled, otherwise they are enabled, and with no pop-up they stay
// enabled.
void TarnelloPref::RefreshForm() {
  if (appearanceRotationAngleTextField)
    appearanceRotationAngleTextField->setStringValue(std::to_string(IntOf(appearanceRotationSlider)) + " degrees");
  bool none = shortcutsToggleStatusPopupButton &&
              shortcutsToggleStatusPopupButton->titleOfSelectedItem() == tarnello::kShortcutKeyNone;
  for (auto* box : {shortcutsToggleStatusShiftCheckBox, shortcutsToggleStatusControlCheckBox,
                    shortcutsToggleStatusOptionCheckBox, shortcutsToggleStatusCommandCheckBox})
    if (box) box->setEnabled(!none);
}

void TarnelloPref::addTarnelloToStartupItems() {
  // Without the agent there is no path to keep: a login item without one is
  // never written.
  if (!TarnelloAgentPath) return;
  // The agent is added visible (hide false) only when its exact path string is not already listed;
  // the same folder written another way counts as a different path.
  if (!isInLoginItems(*TarnelloAgentPath)) addToLoginItems(*TarnelloAgentPath, false);
}

// Returns false for a missing domain, a value that is not an array, or no match; entries that are
// not dictionaries are skipped.
bool TarnelloPref::isInLoginItems(const std::string& path) {
  // Through the defaults, which keep what they read: a list of many thousand
  // entries is then read once for this look and the addition after it.
  auto loginWindow = platform::NSUserDefaults().persistentDomainForName(kLoginWindowDomain);
  if (!loginWindow) return false;
  auto items = loginWindow->find(kLoginItemsKey);
  if (items == loginWindow->end() || !items->second.IsArray()) return false;
  for (const Value& entry : items->second.AsArray()) {
    if (!entry.IsDictionary()) continue;
    auto p = entry.AsDictionary().find("Path");
    if (p != entry.AsDictionary().end() && p->second.IsString() && p->second.AsString() == path) return true;
  }
  return false;
}

// Reads the whole loginwindow domain, puts the new entry first and stores the domain back with its
// other keys kept.
void TarnelloPref::addToLoginItems(const std::string& path, bool hide) {
  platform::NSUserDefaults defaults;
  Dictionary domain = defaults.persistentDomainForName(kLoginWindowDomain).value_or(Dictionary{});
  platform::Array items;
  auto found = domain.find(kLoginItemsKey);
  if (found != domain.end()) {
    if (found->second.IsArray()) {
      items = found->second.AsArray();
    } else {
      // Not a list: kept beside the new list rather than dropped.
      domain[std::string(kLoginItemsKey) + ".unreadable"] = found->second;
    }
  }
  Dictionary entry{{"Hide", Value(hide)}, {"Path", Value(path)}};
  // Inserted at the front, so items [A, B] become [new, A, B]; no duplicate check happens here,
  // since the caller asks isInLoginItems first.
  items.insert(items.begin(), Value(std::move(entry)));
  domain[kLoginItemsKey] = Value(std::move(items));
  // Removing and then setting replaces the stored domain with the edited copy, and synchronize
  // writes it out straight away.
  defaults.removePersistentDomainForName(kLoginWindowDomain);
  defaults.setPersistentDomain(domain, kLoginWindowDomain);
  defaults.synchronize();
}
