// The window under the keyboard alone: Tab reaches every group at its checked
// cell, whatever set that cell last, and no key changes a setting by itself
// (Space on the cell Tab reached, a label's mnemonic).
#include <QAbstractButton>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <QWindow>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "shared/Identifiers.h"
#include "tests/pane/PaneFixture.h"

namespace panetest {
namespace {

using platform::Value;

struct Group {
  const char* name;
  const char* matrix;
  const char* key;
  int stored;  // neither the default cell nor the first one
};

// A widget's name in a failure message; "(none)" for no widget.
std::string NameOf(const QWidget* w) { return w ? w->objectName().toStdString() : "(none)"; }

const std::vector<Group> kGroups = {
    {"Status", "statusButtonMatrix", "status", tarnello::kStatusOff},
    {"Shape", "appearanceShapeButtonMaxtrix", "shape", 1},
    {"PulsationAtRest", "appearancePulsationButtonMaxtrix", "pulsation", 3},
    {"PulsationInMotion", "appearancePulsationMotionButtonMaxtrix", "pulsationMotion", 2},
    {"SpinAtRest", "appearanceSpinButtonMaxtrix", "spin", 3},
    {"SpinInMotion", "appearanceSpinMotionButtonMaxtrix", "spinMotion", 1},
};

class KeyboardTest : public PaneFixture {
 protected:
  // Loads the settings, links the agent (the status cells take focus only
  // then) and shows the window, active, as the user meets it.
  void Show() {
    LoadView();
    Deliver(std::string(tarnello::notification::kHandshake));
    QWidget* window = ui->mainView();
    window->show();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
  }
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(ui->mainView()->windowHandle(), key, modifiers);
  }
  // The Tab stops met, in order, from the focus round to it again.
  std::vector<QWidget*> TabRound(bool forward) {
    std::vector<QWidget*> met;
    QWidget* start = QApplication::focusWidget();
    for (int i = 0; i < 100; ++i) {
      Key(forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::NoModifier : Qt::ShiftModifier);
      met.push_back(QApplication::focusWidget());
      if (met.back() == start) return met;
    }
    ADD_FAILURE() << "Tab never came round";
    return met;
  }
  // The matrix's checked cell, or null.
  QRadioButton* Checked(const char* matrix) {
    for (auto* r : Widget<QWidget>(matrix)->findChildren<QRadioButton*>())
      if (r->isChecked()) return r;
    return nullptr;
  }
  // Every group is met once by a round of Tab and once by a round of
  // Shift+Tab, each time at its checked cell.
  void ExpectTabMeetsOnlyCheckedCells() {
    for (bool forward : {true, false}) {
      std::vector<QWidget*> round = TabRound(forward);
      for (const Group& g : kGroups) {
        std::vector<std::string> met;
        for (QWidget* w : round)
          if (w && w->parentWidget() == Widget<QWidget>(g.matrix)) met.push_back(w->objectName().toStdString());
        EXPECT_EQ(met, std::vector<std::string>{NameOf(Checked(g.matrix))})
            << g.name << (forward ? " by Tab" : " by Shift+Tab");
      }
    }
  }
  void TabTo(QWidget* target) {
    ASSERT_NE(target, nullptr);
    for (int i = 0; i < 100 && QApplication::focusWidget() != target; ++i) Key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), target) << target->objectName().toStdString() << " is no Tab stop";
  }
};

void PrintTo(const Group& g, std::ostream* os) { *os << g.name; }

// Where the group's checked cell came from before Tab comes to it.
enum class Source { Load, AgentReload, ArrowKey, Mouse };

const std::map<Source, const char*> kAfter = {{Source::Load, "AfterALoad"},
                                              {Source::AgentReload, "AfterTheAgentReloads"},
                                              {Source::ArrowKey, "AfterAnArrowKey"},
                                              {Source::Mouse, "AfterAClick"}};

void PrintTo(Source s, std::ostream* os) { *os << kAfter.at(s); }

class TabIntoGroup : public KeyboardTest, public ::testing::WithParamInterface<std::tuple<Group, Source>> {};

TEST_P(TabIntoGroup, LandsOnTheCheckedCellWhereSpaceChangesNothing) {
  const auto& [g, source] = GetParam();
  defaults->stored[kDomain] = {{g.key, g.stored}};
  ASSERT_NO_FATAL_FAILURE(Show());
  const int cells = static_cast<int>(Widget<QWidget>(g.matrix)->findChildren<QRadioButton*>().size());
  const int neighbour = g.stored + 1 < cells ? g.stored + 1 : g.stored - 1;
  int expected = g.stored;
  int posts = 0;
  if (source != Source::Load) {
    // The user moves the choice to a neighbour, then on to other controls.
    if (source == Source::Mouse) {
      QTest::mouseClick(Cell(g.matrix, neighbour), Qt::LeftButton);
    } else {
      ASSERT_NO_FATAL_FAILURE(TabTo(Cell(g.matrix, g.stored)));
      Key(neighbour > g.stored ? Qt::Key_Right : Qt::Key_Left);
    }
    ASSERT_TRUE(Cell(g.matrix, neighbour)->isChecked());
    ASSERT_EQ(QApplication::focusWidget(), Cell(g.matrix, neighbour));
    posts = 1;
    expected = neighbour;
    Key(Qt::Key_Tab);
  }
  if (source == Source::AgentReload) {
    // The agent takes the user's change, then sends back a setting of its own.
    defaults->WriteUnwritten();
    defaults->stored[kDomain][g.key] = g.stored;
    Deliver(std::string(tarnello::notification::kAgentUpdatedSettings));
    expected = g.stored;
  }
  ASSERT_TRUE(Cell(g.matrix, expected)->isChecked());

  ExpectTabMeetsOnlyCheckedCells();
  ASSERT_NO_FATAL_FAILURE(TabTo(Cell(g.matrix, expected)));
  Key(Qt::Key_Space);
  EXPECT_TRUE(Cell(g.matrix, expected)->isChecked());
  EXPECT_EQ(SettingsPosts(), posts);
  if (posts) {
    EXPECT_EQ(Held().at(g.key), Value(expected));
  }
}

std::string TabCaseName(const ::testing::TestParamInfo<std::tuple<Group, Source>>& info) {
  return std::string(std::get<0>(info.param).name) + kAfter.at(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Pane, TabIntoGroup,
                         ::testing::Combine(::testing::ValuesIn(kGroups),
                                            ::testing::Values(Source::Load, Source::AgentReload, Source::ArrowKey,
                                                              Source::Mouse)),
                         TabCaseName);

// Moving a group's Tab stop keeps the window's order: the form's, top to
// bottom, each group once, both ways round.
TEST_F(KeyboardTest, TabFollowsTheFormOnceRoundBothWays) {
  defaults->stored[kDomain] = {{"shape", 1}, {"spin", 2}};
  ASSERT_NO_FATAL_FAILURE(Show());
  ASSERT_NO_FATAL_FAILURE(TabTo(Cell("appearanceShapeButtonMaxtrix", 1)));
  Key(Qt::Key_Right);
  defaults->WriteUnwritten();
  defaults->stored[kDomain]["pulsationMotion"] = 3;
  Deliver(std::string(tarnello::notification::kAgentUpdatedSettings));

  std::vector<std::string> form;
  for (const char* name :
       {"statusButtonMatrix", "appearanceSolidColorWell", "appearanceShapeButtonMaxtrix", "appearanceSizeSlider",
        "appearanceOpacitySlider", "appearanceRotationSlider", "appearancePulsationButtonMaxtrix",
        "appearancePulsationMotionButtonMaxtrix", "appearanceSpinButtonMaxtrix", "appearanceSpinMotionButtonMaxtrix",
        "shortcutsToggleStatusPopupButton", "shortcutsToggleStatusShiftCheckBox",
        "shortcutsToggleStatusControlCheckBox", "shortcutsToggleStatusOptionCheckBox",
        "shortcutsToggleStatusCommandCheckBox", "checkForUpdateButton", "helpButton"}) {
    QWidget* control = Widget<QWidget>(name);
    form.push_back(control->findChildren<QRadioButton*>().isEmpty() ? name : NameOf(Checked(name)));
  }
  auto names = [](const std::vector<QWidget*>& widgets) {
    std::vector<std::string> v;
    for (QWidget* w : widgets) v.push_back(NameOf(w));
    return v;
  };
  EXPECT_EQ(form[2], "shapeCrossRadio");
  EXPECT_EQ(form[7], "pulsationMotionFastRadio");
  ASSERT_NO_FATAL_FAILURE(TabTo(Widget<QWidget>("helpButton")));
  EXPECT_EQ(names(TabRound(true)), form);
  std::vector<std::string> back(form.rbegin() + 1, form.rend());
  back.push_back(form.back());
  EXPECT_EQ(names(TabRound(false)), back);
}

// A mouse press that ends off the cell leaves the focus, but not the choice,
// on it; once the focus moves on, Tab comes back to the choice.
TEST_F(KeyboardTest, ACellFocusedButNotChosenIsNoTabStopOnceLeft) {
  defaults->stored[kDomain] = {{"shape", 1}};
  ASSERT_NO_FATAL_FAILURE(Show());
  QRadioButton* disc = Cell("appearanceShapeButtonMaxtrix", 0);
  disc->setFocus(Qt::MouseFocusReason);
  ASSERT_FALSE(disc->isChecked());
  Key(Qt::Key_Tab);
  ExpectTabMeetsOnlyCheckedCells();
  EXPECT_EQ(SettingsPosts(), 0);
}

struct Mnemonic {
  const char* name;
  Qt::Key key;
  const char* label;
  const char* control;  // a matrix: its checked cell takes the focus
};

void PrintTo(const Mnemonic& m, std::ostream* os) { *os << m.name; }

const std::vector<Mnemonic> kMnemonics = {
    {"Colour", Qt::Key_C, "colourLabel", "appearanceSolidColorWell"},
    {"Shape", Qt::Key_H, "shapeLabel", "appearanceShapeButtonMaxtrix"},
    {"Size", Qt::Key_S, "sizeLabel", "appearanceSizeSlider"},
    {"Opacity", Qt::Key_O, "opacityLabel", "appearanceOpacitySlider"},
    {"Rotation", Qt::Key_R, "rotationLabel", "appearanceRotationSlider"},
    {"HotKey", Qt::Key_W, "hotKeyLabel", "shortcutsToggleStatusPopupButton"},
};

class MnemonicTest : public KeyboardTest, public ::testing::WithParamInterface<Mnemonic> {};

TEST_P(MnemonicTest, MovesTheFocusToItsControlAndChangesNothing) {
  const Mnemonic& m = GetParam();
  // The stored shape is no first cell, so that the shape's mnemonic shows
  // where it leads.
  defaults->stored[kDomain] = {{"shape", 1}};
  ASSERT_NO_FATAL_FAILURE(Show());
  auto* label = Widget<QLabel>(m.label);
  ASSERT_EQ(QKeySequence::mnemonic(label->text()), QKeySequence(Qt::ALT | m.key));
  QWidget* control = Widget<QWidget>(m.control);
  QWidget* expected = control->findChildren<QRadioButton*>().isEmpty() ? control : Checked(m.control);
  ASSERT_NE(expected, nullptr) << m.control << " has no checked cell";
  Widget<QWidget>("helpButton")->setFocus(Qt::TabFocusReason);

  Key(m.key, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(), expected);
  // A label's mnemonic would click a button it names, a press that ends in
  // a click (a colour dialog) once Qt's timer runs out.
  for (auto* b : ui->mainView()->findChildren<QAbstractButton*>()) EXPECT_FALSE(b->isDown()) << b->objectName().toStdString();
  EXPECT_EQ(Checked("appearanceShapeButtonMaxtrix"), Cell("appearanceShapeButtonMaxtrix", 1));
  EXPECT_EQ(SettingsPosts(), 0);
  EXPECT_EQ(defaults->held.count(kDomain), 0u);
}

INSTANTIATE_TEST_SUITE_P(Pane, MnemonicTest, ::testing::ValuesIn(kMnemonics),
                         [](const auto& info) { return std::string(info.param.name); });

// The table above is every mnemonic the window shows.
TEST_F(KeyboardTest, EveryMnemonicShownIsTested) {
  std::set<QString> shown, tested;
  for (auto* label : ui->mainView()->findChildren<QLabel*>())
    if (!QKeySequence::mnemonic(label->text()).isEmpty()) shown.insert(label->objectName());
  for (const Mnemonic& m : kMnemonics) tested.insert(m.label);
  EXPECT_EQ(shown, tested);
}

}  // namespace
}  // namespace panetest
