// The user's settings in memory and their store in the shared preferences domain.
#pragma once

#include <cstdint>
#include <string>

#include "shared/Identifiers.h"

namespace SettingsModule {

extern int32_t PointerStatus;
extern int32_t PointerSolidColor;  // packed 0xRRGGBB
extern int32_t PointerOpacity;
extern int32_t PointerWidth;
extern int32_t PointerHeight;
extern int32_t PointerRotation;
extern int32_t PointerShape;
extern int32_t PointerPulsation;
extern int32_t PointerPulsationMotion;
extern int32_t PointerSpin;
extern int32_t PointerSpinMotion;
extern std::string ShortcutToggleStatusKey;
extern int32_t ShortcutToggleStatusShift;
extern int32_t ShortcutToggleStatusControl;
extern int32_t ShortcutToggleStatusOption;
extern int32_t ShortcutToggleStatusCommand;

// The fields as one record in the order of kSettingsRecord (the colour split
// into its three components, "size" from the width), and the other way round
// (the components packed, "size" into width and height). The load, the write
// and the pane's Settings message all go through these two.
tarnello::SettingsValues FieldsAsRecord();
void TakeRecord(const tarnello::SettingsValues& values);

void LoadSettings();
bool WriteSettings();
void LoadSettingsMac();
bool WriteSettingsMac();
// A hot-key store that failed is held by the preferences and tried again
// later. Once the fields change otherwise (a Settings message), what is held
// becomes the fields as they are now, so that the later store is what shows.
void RenewHeldSettings();

}  // namespace SettingsModule
