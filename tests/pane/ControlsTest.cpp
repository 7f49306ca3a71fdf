// The kit's controls over Qt: a user's change (mouse, keyboard, assistive
// technology) sends the action, a change made by code does not.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include "tests/pane/PaneFixture.h"

namespace panetest {
namespace {

class ControlsTest : public PaneFixture {
 protected:
  // Showing the view and making it the active window lets its widgets take focus, which the key
  // clicks below need.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PaneFixture::SetUp());
    LoadView();
    ui->mainView()->show();
    QApplication::setActiveWindow(ui->mainView());
  }
  QRadioButton* ShapeCell(int tag) { return Cell("appearanceShapeButtonMaxtrix", tag); }
};

TEST_F(ControlsTest, CodeSettingValuesSendsNoAction) {
  // Settings are loaded first, so each setter below changes a control that already holds a value.
  pane->loadSettings();
  pane->statusButtonMatrix->selectCellWithTag(1);
  pane->appearanceSizeSlider->setIntValue(100);
  pane->shortcutsToggleStatusPopupButton->selectItemWithTitle("F3");
  pane->shortcutsToggleStatusShiftCheckBox->setState(platform::NSOnState);
  pane->appearanceSolidColorWell->setColor(platform::NSColor::colorWithDeviceRed(0, 0, 1, 1));
  EXPECT_EQ(SettingsPosts(), 0);
}

TEST_F(ControlsTest, KeyboardChangesSendTheAction) {
  QRadioButton* target = ShapeCell(3);
  target->setFocus();
  // Left from cell 3 checks cell 2, and the one action this sends stores shape 2.
  QTest::keyClick(target, Qt::Key_Left);
  EXPECT_EQ(SettingsPosts(), 1);
  EXPECT_EQ(Held().at("shape"), platform::Value(2));
  QSlider* size = Widget<QSlider>("appearanceSizeSlider");
  size->setFocus();
  QTest::keyClick(size, Qt::Key_Right);
  // One Right step on the slider gives 45, so one post changes size by a single step.
  EXPECT_EQ(Held().at("size"), platform::Value(45));
  QCheckBox* shift = Widget<QCheckBox>("shortcutsToggleStatusShiftCheckBox");
  shift->setFocus();
  QTest::keyClick(shift, Qt::Key_Space);
  EXPECT_EQ(Held().at("toggleStatusShift"), platform::Value(1));
}

TEST_F(ControlsTest, AssistiveTechnologyChangesSendTheAction) {
  QAccessibleInterface* radio = QAccessible::queryAccessibleInterface(ShapeCell(0));
  ASSERT_NE(radio, nullptr);
  ASSERT_NE(radio->actionInterface(), nullptr);
  // Cell 0 must be named for assistive technology; its toggle action alone must store shape 0.
  EXPECT_EQ(radio->text(QAccessible::Name), "Disc");
  radio->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_EQ(Held().at("shape"), platform::Value(0));

  QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(Widget<QSlider>("appearanceOpacitySlider"));
  ASSERT_NE(slider, nullptr);
  ASSERT_NE(slider->valueInterface(), nullptr);
  // Setting the value through the accessible interface stores 75. Together with the radio's
  // toggle, that makes exactly two posts.
  slider->valueInterface()->setCurrentValue(75);
  EXPECT_EQ(Held().at("opacity"), platform::Value(75));
  EXPECT_EQ(SettingsPosts(), 2);
}

TEST_F(ControlsTest, EveryControlHasAnAccessibleName) {
  for (QWidget* w : ui->mainView()->findChildren<QWidget*>()) {
    // Only widgets visible under the view and reachable by Tab are checked. Hidden or
    // non-focusable ones are skipped.
    if (!w->isVisibleTo(ui->mainView()) || !(w->focusPolicy() & Qt::TabFocus)) continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << w->objectName().toStdString();
  }
}

}  // namespace
}  // namespace panetest
