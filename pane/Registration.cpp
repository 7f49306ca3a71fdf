// Registers the pane's classes by name when the module is loaded, with the
// outlets and actions that the interface file may connect.
#include "pane/IconLogoView.h"
#include "pane/TarnelloPref.h"
#include "platform/kit/Runtime.h"

namespace {

using platform::ClassDescription;
using platform::NSObject;
using platform::OutletKind;

// Builds one outlet entry: given the pane object and a control, it stores the control into the
// TarnelloPref member named by the member pointer, which each lambda captures by value so every
// entry sets its own field.
template <class Control>
ClassDescription::Outlet OutletOf(OutletKind kind, Control* TarnelloPref::*member) {
  return {kind, [member](NSObject* self, NSObject* control) {
            // dynamic_cast gives null when the control is not of the member's type, so a
            // connection to the wrong kind of control leaves the outlet null; the pane's code
            // tests outlets for null before using them.
            static_cast<TarnelloPref*>(self)->*member = dynamic_cast<Control*>(control);
          }};
}

// Describes TarnelloPref for the runtime: the name that LookUpClass and bundleForClass find it by,
// a factory, the outlets and the actions.
ClassDescription TarnelloPrefClass() {
  ClassDescription c;
  c.name = "TarnelloPref";
  // The host looks the class up by its principal class name, calls create, then casts the result
  // to NSPreferencePane.
  c.create = [] { return std::make_unique<TarnelloPref>(); };
  using K = OutletKind;
  using P = TarnelloPref;
  // Keys are outlet names as the interface file writes them, each paired with an OutletKind and a
  // setter.
  c.outlets = {
      {"versionInfoTextField", OutletOf(K::TextField, &P::versionInfoTextField)},
      {"copyrightInfoTextField", OutletOf(K::TextField, &P::copyrightInfoTextField)},
      {"statusProgressIndicator", OutletOf(K::ProgressIndicator, &P::statusProgressIndicator)},
      {"statusButtonMatrix", OutletOf(K::Matrix, &P::statusButtonMatrix)},
      {"checkForUpdateProgressIndicator", OutletOf(K::ProgressIndicator, &P::checkForUpdateProgressIndicator)},
      {"checkForUpdateButton", OutletOf(K::Button, &P::checkForUpdateButton)},
      {"checkForUpdateStatusTextField", OutletOf(K::TextField, &P::checkForUpdateStatusTextField)},
      {"appearanceSolidColorWell", OutletOf(K::ColorWell, &P::appearanceSolidColorWell)},
      {"appearanceRotationAngleTextField", OutletOf(K::TextField, &P::appearanceRotationAngleTextField)},
      {"appearanceRotationSlider", OutletOf(K::Slider, &P::appearanceRotationSlider)},
      {"appearanceOpacitySlider", OutletOf(K::Slider, &P::appearanceOpacitySlider)},
      {"appearanceSizeSlider", OutletOf(K::Slider, &P::appearanceSizeSlider)},
      {"appearanceShapeButtonMaxtrix", OutletOf(K::Matrix, &P::appearanceShapeButtonMaxtrix)},
      {"appearancePulsationTextField", OutletOf(K::TextField, &P::appearancePulsationTextField)},
      {"appearancePulsationButtonMaxtrix", OutletOf(K::Matrix, &P::appearancePulsationButtonMaxtrix)},
      {"appearancePulsationMotionButtonMaxtrix", OutletOf(K::Matrix, &P::appearancePulsationMotionButtonMaxtrix)},
      {"appearanceSpinTextField", OutletOf(K::TextField, &P::appearanceSpinTextField)},
      {"appearanceSpinButtonMaxtrix", OutletOf(K::Matrix, &P::appearanceSpinButtonMaxtrix)},
      {"appearanceSpinMotionButtonMaxtrix", OutletOf(K::Matrix, &P::appearanceSpinMotionButtonMaxtrix)},
      {"shortcutsToggleStatusPopupButton", OutletOf(K::PopUpButton, &P::shortcutsToggleStatusPopupButton)},
      {"shortcutsToggleStatusShiftCheckBox", OutletOf(K::Button, &P::shortcutsToggleStatusShiftCheckBox)},
      {"shortcutsToggleStatusControlCheckBox", OutletOf(K::Button, &P::shortcutsToggleStatusControlCheckBox)},
      {"shortcutsToggleStatusOptionCheckBox", OutletOf(K::Button, &P::shortcutsToggleStatusOptionCheckBox)},
      {"shortcutsToggleStatusCommandCheckBox", OutletOf(K::Button, &P::shortcutsToggleStatusCommandCheckBox)},
  };
  // Selectors keep their trailing colon; each lambda forwards the sending control to the matching
  // TarnelloPref method, which ignores the sender.
  c.actions = {
      {"setSettings:", [](NSObject* self, platform::NSControl* s) { static_cast<P*>(self)->setSettings(s); }},
      {"checkForUpdate:", [](NSObject* self, platform::NSControl* s) { static_cast<P*>(self)->checkForUpdate(s); }},
      {"showMainHelp:", [](NSObject* self, platform::NSControl* s) { static_cast<P*>(self)->showMainHelp(s); }},
  };
  return c;
}

// Registers only a view factory that takes the frame; with no create, the host's principal-class
// check would refuse this class.
ClassDescription IconLogoViewClass() {
  ClassDescription c;
  c.name = "IconLogoView";
  c.createView = [](const platform::NSRect& frame) { return std::make_unique<IconLogoView>(frame); };
  return c;
}

}  // namespace

// Also called by tests that link the pane without loading it as a module.
void RegisterTarnelloPrefPaneClasses() {
  // Both classes go in through one call, so a test that links the pane without loading it as a
  // module gets the same registrations.
  platform::runtime::RegisterClass(TarnelloPrefClass());
  platform::runtime::RegisterClass(IconLogoViewClass());
}

namespace {
// A namespace-scope initializer runs while the module is loaded, so in the host both classes are
// registered before dlopen returns and before LookUpClass is called.
const bool registered = (RegisterTarnelloPrefPaneClasses(), true);
}
