/*
 * Keeps the settings as namespace-level fields and converts them to and from SettingsValues
 * records laid out like kSettingsRecord. LoadSettingsMac starts from the defaults and replaces
 * them with stored values only when the status key is valid, then applies the record with
 * TakeRecord and resets the shape opacities. SetRecord writes every record entry from the current
 * fields, WriteSettingsMac then flushes the domain, and RenewHeldSettings rewrites only when
 * unstored changes exist.
 */
#include "agent/settings/SettingsModule.h"

#include "agent/display/DisplayModule.h"
#include "platform/app/Framework.h"
#include "platform/preferences/Preferences.h"

namespace SettingsModule {

int32_t PointerStatus = 0;
int32_t PointerSolidColor = 0;
int32_t PointerOpacity = 0;
int32_t PointerWidth = 0;
int32_t PointerHeight = 0;
int32_t PointerRotation = 0;
int32_t PointerShape = 0;
int32_t PointerPulsation = 0;
int32_t PointerPulsationMotion = 0;
int32_t PointerSpin = 0;
int32_t PointerSpinMotion = 0;
std::string ShortcutToggleStatusKey;
int32_t ShortcutToggleStatusShift = 0;
int32_t ShortcutToggleStatusControl = 0;
int32_t ShortcutToggleStatusOption = 0;
int32_t ShortcutToggleStatusCommand = 0;

namespace {
namespace key = tarnello::key;
using tarnello::kSettingsRecord;
using tarnello::SettingIndex;
using tarnello::SettingsValues;

const std::string kDomain(tarnello::kDomain);
std::string Key(std::string_view k) { return std::string(k); }
}  // namespace

SettingsValues FieldsAsRecord() {
  SettingsValues values;
  // Each key is turned into its record index by SettingIndex, so the order of these calls does not
  // matter.
  auto set = [&](std::string_view k, int32_t number) { values[SettingIndex(k)].number = number; };
  set(key::kStatus, PointerStatus);
  set(key::kColorRed, (PointerSolidColor >> 16) & 255);
  set(key::kColorGreen, (PointerSolidColor >> 8) & 255);
  set(key::kColorBlue, PointerSolidColor & 255);
  set(key::kOpacity, PointerOpacity);
  // One key for both sides; only the width goes back.
  set(key::kSize, PointerWidth);
  set(key::kRotation, PointerRotation);
  set(key::kShape, PointerShape);
  set(key::kPulsation, PointerPulsation);
  set(key::kPulsationMotion, PointerPulsationMotion);
  set(key::kSpin, PointerSpin);
  set(key::kSpinMotion, PointerSpinMotion);
  values[SettingIndex(key::kToggleStatusKey)].text = ShortcutToggleStatusKey;
  set(key::kToggleStatusShift, ShortcutToggleStatusShift);
  set(key::kToggleStatusControl, ShortcutToggleStatusControl);
  set(key::kToggleStatusOption, ShortcutToggleStatusOption);
  set(key::kToggleStatusCommand, ShortcutToggleStatusCommand);
  return values;
}

void TakeRecord(const SettingsValues& values) {
  auto number = [&](std::string_view k) { return values[SettingIndex(k)].number; };
  PointerStatus = number(key::kStatus);
  // Packs the three components again; FieldsAsRecord splits them with shifts of 16 and 8.
  PointerSolidColor = platform::RGB(number(key::kColorRed), number(key::kColorGreen), number(key::kColorBlue));
  PointerOpacity = number(key::kOpacity);
  PointerWidth = number(key::kSize);
  // Height takes the same size value as width, so after any TakeRecord the two are equal.
  PointerHeight = number(key::kSize);
  PointerRotation = number(key::kRotation);
  PointerShape = number(key::kShape);
  PointerPulsation = number(key::kPulsation);
  PointerPulsationMotion = number(key::kPulsationMotion);
  PointerSpin = number(key::kSpin);
  PointerSpinMotion = number(key::kSpinMotion);
  ShortcutToggleStatusKey = values[SettingIndex(key::kToggleStatusKey)].text;
  ShortcutToggleStatusShift = number(key::kToggleStatusShift);
  ShortcutToggleStatusControl = number(key::kToggleStatusControl);
  ShortcutToggleStatusOption = number(key::kToggleStatusOption);
  ShortcutToggleStatusCommand = number(key::kToggleStatusCommand);
}

void LoadSettings() { LoadSettingsMac(); }

bool WriteSettings() { return WriteSettingsMac(); }

void LoadSettingsMac() {
  platform::CFPreferences prefs;
  // Every entry that is not read below keeps its default, including a string whose stored value is
  // missing or not a string.
  SettingsValues values = tarnello::DefaultSettingsValues();
  // Only a valid "status" makes the stored record count; without one the
  // whole record takes its defaults.
  int32_t status = prefs.CopyAppIntegerValue(Key(key::kStatus), kDomain);
  if (prefs.KeyExistsAndHasValidFormat) {
    values[SettingIndex(key::kStatus)].number = status;
    // Starts after status, which was already read; entries placed before status in kSettingsRecord
    // keep their defaults.
    for (size_t i = SettingIndex(key::kStatus) + 1; i < kSettingsRecord.size(); ++i) {
      const auto& def = kSettingsRecord[i];
      if (!def.isString) {
        // Only the status read gates the record; each number takes whatever CopyAppIntegerValue
        // returns for its key.
        values[i].number = prefs.CopyAppIntegerValue(Key(def.key), kDomain);
        continue;
      }
      // A missing or non-string hot-key name would leave nothing to compare the
      // key table with; take the name the pane shows for a missing key.
      auto text = prefs.CopyAppValue(Key(def.key), kDomain);
      if (text && text->IsString()) values[i].text = text->AsString();
    }
  }
  TakeRecord(values);
  // All entries are zeroed first, so at most one shape, the current one, ends at full opacity.
  auto& shapes = *DisplayModule::CurrentShapeOpacities;
  for (double& entry : shapes) entry = 0.0;
  // A stored code outside the five shapes has no entry: nothing is shown.
  if (double* entry = DisplayModule::ShapeOpacity(PointerShape)) *entry = 1.0;
}

namespace {
// Writes each entry as a string or an integer according to isString; because it builds from
// FieldsAsRecord, no height is stored.
void SetRecord(platform::CFPreferences& prefs) {
  const SettingsValues values = FieldsAsRecord();
  for (size_t i = 0; i < kSettingsRecord.size(); ++i) {
    const auto& def = kSettingsRecord[i];
    prefs.SetAppValue(Key(def.key), def.isString ? platform::Value(values[i].text) : platform::Value(values[i].number),
                      kDomain);
  }
}
}  // namespace

bool WriteSettingsMac() {
  platform::CFPreferences prefs;
  SetRecord(prefs);
  // The values are set before this flush; its result is what WriteSettings reports.
  return prefs.AppSynchronize(kDomain);
}

void RenewHeldSettings() {
  platform::CFPreferences prefs;
  // Without unstored changes nothing is written here, and no flush happens in either case.
  if (prefs.AppHasUnstoredChanges(kDomain)) SetRecord(prefs);
}

}  // namespace SettingsModule
