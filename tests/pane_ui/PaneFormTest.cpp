// The interface file as the host loads it: the outlets and actions it binds,
// the radio cells of each matrix, the names a screen reader reads, and labels
// that must not grow the window whatever text they are given.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QUiLoader>
#include <QWidget>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "shared/Identifiers.h"

namespace {

// The class name that StandInLoader replaces and that Logo() looks for.
constexpr const char* kLogoClass = "IconLogoView";

// The host creates the logo view by its class name; a plain widget stands in.
class StandInLoader : public QUiLoader {
 public:
  // Any class other than the logo view goes to QUiLoader; the logo view becomes a plain QWidget
  // with the form's object name, and its "createdAs" property records the class so Logo() can find
  // it.
  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
    if (className != kLogoClass) return QUiLoader::createWidget(className, parent, name);
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    w->setProperty("createdAs", className);
    return w;
  }
};

// The working directory is the art directory so icon paths in the form resolve; returns null if
// the file cannot be opened or loading fails, and polishes the form so the style is applied before
// any size or font is read.
std::unique_ptr<QWidget> LoadForm() {
  StandInLoader loader;
  loader.setWorkingDirectory(QDir(PANE_ART_DIR));
  QFile file(PANE_UI_FILE);
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  std::unique_ptr<QWidget> form(loader.load(&file));
  if (form) form->ensurePolished();
  return form;
}

// One radio of a matrix: its integer tag and the text that is both its label and its accessible
// name.
struct Cell {
  int tag;
  const char* name;
};

struct MatrixRow {
  const char* outlet;
  const char* accessibleName;
  std::vector<Cell> cells;
};

// Shared by the four pulsation and spin matrices.
const std::vector<Cell> kSpeeds = {{0, "Steady"}, {1, "Slow"}, {2, "Medium"}, {3, "Fast"}};

// Cells are listed in the order findChildren returns the matrix's radios, which the tests compare
// index by index.
const std::vector<MatrixRow> kMatrices = {
    {"statusButtonMatrix", "Status", {{0, "On"}, {1, "Off"}}},
    {"appearanceShapeButtonMaxtrix", "Shape", {{0, "Disc"}, {1, "Ring"}, {2, "Cross"}, {3, "Target"}, {4, "Bar"}}},
    {"appearancePulsationButtonMaxtrix", "Pulsation at rest", kSpeeds},
    {"appearancePulsationMotionButtonMaxtrix", "Pulsation in motion", kSpeeds},
    {"appearanceSpinButtonMaxtrix", "Spin at rest", kSpeeds},
    {"appearanceSpinMotionButtonMaxtrix", "Spin in motion", kSpeeds},
};

struct OutletRow {
  const char* name;
  const char* widgetClass;
  // The value expected in the widget's "action" property.
  const char* action;  // null: none
};

// The full set of widgets marked as outlets; the tests check that each is present and that no
// other widget is marked.
const std::vector<OutletRow> kOutlets = {
    {"versionInfoTextField", "QLabel", nullptr},
    {"copyrightInfoTextField", "QLabel", nullptr},
    {"statusProgressIndicator", "QProgressBar", nullptr},
    {"statusButtonMatrix", "QWidget", "setSettings:"},
    {"checkForUpdateProgressIndicator", "QProgressBar", nullptr},
    {"checkForUpdateButton", "QPushButton", "checkForUpdate:"},
    {"checkForUpdateStatusTextField", "QLabel", nullptr},
    {"appearanceSolidColorWell", "QPushButton", "setSettings:"},
    {"appearanceRotationAngleTextField", "QLabel", nullptr},
    {"appearanceRotationSlider", "QSlider", "setSettings:"},
    {"appearanceOpacitySlider", "QSlider", "setSettings:"},
    {"appearanceSizeSlider", "QSlider", "setSettings:"},
    {"appearanceShapeButtonMaxtrix", "QWidget", "setSettings:"},
    {"appearancePulsationTextField", "QLabel", nullptr},
    {"appearancePulsationButtonMaxtrix", "QWidget", "setSettings:"},
    {"appearancePulsationMotionButtonMaxtrix", "QWidget", "setSettings:"},
    {"appearanceSpinTextField", "QLabel", nullptr},
    {"appearanceSpinButtonMaxtrix", "QWidget", "setSettings:"},
    {"appearanceSpinMotionButtonMaxtrix", "QWidget", "setSettings:"},
    {"shortcutsToggleStatusPopupButton", "QComboBox", "setSettings:"},
    {"shortcutsToggleStatusShiftCheckBox", "QCheckBox", "setSettings:"},
    {"shortcutsToggleStatusControlCheckBox", "QCheckBox", "setSettings:"},
    {"shortcutsToggleStatusOptionCheckBox", "QCheckBox", "setSettings:"},
    {"shortcutsToggleStatusCommandCheckBox", "QCheckBox", "setSettings:"},
};

class PaneForm : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = LoadForm();
    // A failed load ends the test here, before the body can dereference a null form.
    ASSERT_TRUE(form_) << "cannot load " << PANE_UI_FILE;
  }

  // Returns null both when no child has the name and when several do, so a duplicated name fails
  // like a missing one.
  template <class T = QWidget>
  T* Find(const char* name) {
    const auto found = form_->findChildren<T*>(QString::fromLatin1(name));
    return found.size() == 1 ? found.front() : nullptr;
  }

  // Returns the last widget created in place of the logo class, or null if none was.
  QWidget* Logo() {
    QWidget* logo = nullptr;
    for (QWidget* w : form_->findChildren<QWidget*>())
      if (w->property("createdAs").toString() == kLogoClass) logo = w;
    return logo;
  }

  // What the form asks of the window once its layout has settled.
  QSize Hints() {
    // Invalidating and then activating forces the layout to recompute after a text change; the
    // result takes the larger of the minimum size hint and the size hint in each dimension.
    form_->layout()->invalidate();
    form_->layout()->activate();
    return form_->minimumSizeHint().expandedTo(form_->sizeHint());
  }

  std::unique_ptr<QWidget> form_;
};

TEST_F(PaneForm, TopWidgetIsTheMainView) {
  EXPECT_EQ(form_->objectName(), "mainView");
  EXPECT_STREQ(form_->metaObject()->className(), "QWidget");
}

// The host binds every widget marked as an outlet, so a stray mark is as wrong
// as a missing one.
TEST_F(PaneForm, OutletsAreExactlyThePanesWithTheirKinds) {
  std::set<QString> expected;
  for (const auto& row : kOutlets) {
    SCOPED_TRACE(row.name);
    expected.insert(row.name);
    QWidget* w = Find(row.name);
    ASSERT_NE(w, nullptr) << "missing or not unique";
    EXPECT_TRUE(w->property("outlet").toBool());
    // inherits accepts subclasses, so a row of "QWidget" admits any widget class for a matrix
    // container.
    EXPECT_TRUE(w->inherits(row.widgetClass)) << w->metaObject()->className();
  }
  // Collecting every marked widget and comparing the sets catches a stray mark that the loop above
  // cannot see.
  std::set<QString> marked;
  for (QWidget* w : form_->findChildren<QWidget*>())
    if (w->property("outlet").toBool()) marked.insert(w->objectName());
  EXPECT_EQ(marked, expected);
}

TEST_F(PaneForm, EveryActionNamesItsHandler) {
  std::map<QString, QString> expected;
  for (const auto& row : kOutlets)
    if (row.action) expected[row.name] = row.action;
  std::map<QString, QString> actions;
  std::vector<QWidget*> help;
  for (QWidget* w : form_->findChildren<QWidget*>()) {
    const QString action = w->property("action").toString();
    // The help button is kept out of the action map: exactly one widget must carry showMainHelp:,
    // and it must be a "?" push button named "Help" with no outlet mark.
    if (action == "showMainHelp:")
      help.push_back(w);
    else if (!action.isEmpty())
      actions[w->objectName()] = action;
  }
  // Cells carry none: the matrix sends the one action for the whole group.
  EXPECT_EQ(actions, expected);
  ASSERT_EQ(help.size(), 1u);
  auto* button = qobject_cast<QPushButton*>(help.front());
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "?");
  EXPECT_EQ(button->accessibleName(), "Help");
  EXPECT_FALSE(button->property("outlet").toBool());
}

TEST_F(PaneForm, MatricesHoldTheirTaggedCells) {
  int cellsInMatrices = 0;
  for (const auto& m : kMatrices) {
    SCOPED_TRACE(m.outlet);
    QWidget* matrix = Find(m.outlet);
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(matrix->accessibleName(), m.accessibleName);
    const auto radios = matrix->findChildren<QRadioButton*>();
    // Each matrix holds exactly its listed radios; any count mismatch stops before the index loop.
    ASSERT_EQ(radios.size(), static_cast<qsizetype>(m.cells.size()));
    for (size_t i = 0; i < m.cells.size(); ++i) {
      QRadioButton* r = radios[static_cast<qsizetype>(i)];
      bool isInt = false;
      // toInt with a flag fails a tag that is present but not an integer, where the value alone
      // would read as 0.
      EXPECT_EQ(r->property("tag").toInt(&isInt), m.cells[i].tag) << m.cells[i].name;
      EXPECT_TRUE(isInt) << m.cells[i].name;
      EXPECT_EQ(r->accessibleName(), m.cells[i].name);
      EXPECT_EQ(r->text(), m.cells[i].name);
      EXPECT_TRUE(r->autoExclusive());
    }
    cellsInMatrices += static_cast<int>(radios.size());
  }
  // The total must equal the matrices' sum, so a radio placed outside every matrix fails.
  EXPECT_EQ(form_->findChildren<QRadioButton*>().size(), cellsInMatrices) << "a radio outside every matrix";
}

// Radios are exclusive per parent widget: two matrices laid into one parent
// would take each other's selection away.
TEST_F(PaneForm, EachMatrixKeepsItsOwnSelection) {
  for (const auto& m : kMatrices) {
    QWidget* matrix = Find(m.outlet);
    ASSERT_NE(matrix, nullptr) << m.outlet;
    const auto radios = matrix->findChildren<QRadioButton*>();
    ASSERT_FALSE(radios.isEmpty()) << m.outlet;
    // Clicks each matrix's last radio in turn; if two matrices shared a parent, a later click
    // would uncheck an earlier matrix's radio, which the second loop detects.
    radios.back()->click();
  }
  for (const auto& m : kMatrices) {
    SCOPED_TRACE(m.outlet);
    const auto radios = Find(m.outlet)->findChildren<QRadioButton*>();
    EXPECT_TRUE(radios.back()->isChecked());
    for (qsizetype i = 0; i + 1 < radios.size(); ++i) EXPECT_FALSE(radios[i]->isChecked());
  }
}

TEST_F(PaneForm, ControlsAreNamedByTheirLabels) {
  // The accessible name each control must carry, as its visible label reads.
  const std::vector<std::pair<const char*, const char*>> names = {
      {"appearanceSolidColorWell", "Colour"},
      {"appearanceRotationSlider", "Rotation"},
      {"appearanceOpacitySlider", "Opacity"},
      {"appearanceSizeSlider", "Size"},
      {"shortcutsToggleStatusPopupButton", "Hot key"},
      {"shortcutsToggleStatusShiftCheckBox", "Shift"},
      {"shortcutsToggleStatusControlCheckBox", "Control"},
      {"shortcutsToggleStatusOptionCheckBox", "Alt"},
      {"shortcutsToggleStatusCommandCheckBox", "Super"},
  };
  for (const auto& [outlet, name] : names) {
    QWidget* w = Find(outlet);
    ASSERT_NE(w, nullptr) << outlet;
    EXPECT_EQ(w->accessibleName(), name) << outlet;
  }
}

// What AT-SPI reads is the accessible interface's name, not the property alone.
TEST_F(PaneForm, ScreenReaderHearsANameForEveryControl) {
  for (QWidget* w : form_->findChildren<QWidget*>()) {
    // Only buttons, sliders, combo boxes and progress bars are checked; other widgets are skipped.
    if (!(qobject_cast<QAbstractButton*>(w) || qobject_cast<QSlider*>(w) || qobject_cast<QComboBox*>(w) ||
          qobject_cast<QProgressBar*>(w)))
      continue;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(iface, nullptr) << w->objectName().toStdString();
    // Trimming makes a whitespace-only name fail as an empty one does.
    EXPECT_FALSE(iface->text(QAccessible::Name).trimmed().isEmpty()) << w->objectName().toStdString();
  }
}

// The update button's title changes with its state; its name follows the
// title, or a screen reader would announce "Check For Update" on "Cancel".
TEST_F(PaneForm, UpdateButtonIsNamedByItsCurrentTitle) {
  auto* button = Find<QPushButton>("checkForUpdateButton");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "Check For Update");
  for (const char* title : {"Cancel", "Get Update"}) {
    // The name is read again after each setText, so a name fixed at load would fail.
    button->setText(title);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Name), title);
  }
}

// Every frame carries its heading inside, first, as Pulsation and Spin do,
// and is named by it for a screen reader as it was by its title.
TEST_F(PaneForm, EveryFrameIsHeadedInsideAndNamedByItsHeading) {
  struct Row {
    const char* box;
    const char* heading;
    const char* name;
  };
  const std::vector<Row> frames = {
      {"statusGroupBox", "statusHeading", "Status"},
      {"appearanceGroupBox", "appearanceHeading", "Appearance"},
      {"pulsationGroupBox", "appearancePulsationTextField", "Pulsation"},
      {"spinGroupBox", "appearanceSpinTextField", "Spin"},
      {"hotKeyGroupBox", "hotKeyHeading", "Hot key"},
      {"updatesGroupBox", "updatesHeading", "Updates"},
  };
  // The group box count must be six, so an extra frame fails too.
  EXPECT_EQ(form_->findChildren<QGroupBox*>().size(), static_cast<qsizetype>(frames.size()));
  for (const Row& r : frames) {
    SCOPED_TRACE(r.box);
    auto* box = Find<QGroupBox>(r.box);
    auto* heading = Find<QLabel>(r.heading);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(heading, nullptr);
    // The title is empty because the heading is a label inside the frame, yet the frame's
    // accessible name must still match the heading.
    EXPECT_TRUE(box->title().isEmpty());
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Name), r.name);
    EXPECT_EQ(heading->text(), r.name);
    EXPECT_EQ(heading->textFormat(), Qt::PlainText);
    EXPECT_TRUE(heading->font().bold());
    QLayoutItem* first = nullptr;
    // For a form layout, row 0's spanning cell must hold the heading; otherwise the layout's first
    // item; no layout or an empty one leaves first null and fails.
    if (auto* rows = qobject_cast<QFormLayout*>(box->layout()))
      first = rows->itemAt(0, QFormLayout::SpanningRole);
    else if (box->layout() && box->layout()->count() > 0)
      first = box->layout()->itemAt(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->widget(), heading);
  }
}

// A mnemonic is one key for one control: a label's moves the focus to the
// control it names, and none sits on a button, whose own would click it.
TEST_F(PaneForm, MnemonicsAreUniqueAndEachNamesAControl) {
  // Maps each mnemonic key to the first widget that used it.
  std::map<QKeySequence, QString> seen;
  auto add = [&](const QString& text, const QString& owner) {
    // mnemonic yields the Alt sequence for the letter after "&", and an empty sequence when the
    // text has none, which add skips.
    const QKeySequence key = QKeySequence::mnemonic(text);
    if (key.isEmpty()) return;
    // emplace fails on a key already seen, and the message names both owners.
    auto [at, added] = seen.emplace(key, owner);
    EXPECT_TRUE(added) << key.toString().toStdString() << " on " << owner.toStdString() << " and "
                       << at->second.toStdString();
  };
  for (auto* label : form_->findChildren<QLabel*>()) {
    add(label->text(), label->objectName());
    // A label with a mnemonic must have a buddy, and that buddy must be an outlet.
    if (QKeySequence::mnemonic(label->text()).isEmpty()) continue;
    SCOPED_TRACE(label->objectName().toStdString());
    ASSERT_NE(label->buddy(), nullptr);
    EXPECT_TRUE(label->buddy()->property("outlet").toBool());
  }
  for (auto* button : form_->findChildren<QAbstractButton*>()) {
    // A button's text may hold no mnemonic at all.
    EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty()) << button->objectName().toStdString();
    add(button->text(), button->objectName());
  }
  for (auto* box : form_->findChildren<QGroupBox*>()) add(box->title(), box->objectName());
  // Six distinct mnemonics across labels, buttons and frame titles.
  EXPECT_EQ(seen.size(), 6u);
}

TEST_F(PaneForm, HotKeyPopUpOffersNoneAndF1ToF13) {
  auto* popup = Find<QComboBox>("shortcutsToggleStatusPopupButton");
  ASSERT_NE(popup, nullptr);
  QStringList expected{"-"};
  // Expects 14 items in order: "-" then F1 to F13; not editable, so no other text can be entered.
  for (int i = 1; i <= 13; ++i) expected << QString("F%1").arg(i);
  QStringList items;
  for (int i = 0; i < popup->count(); ++i) items << popup->itemText(i);
  EXPECT_EQ(items, expected);
  EXPECT_FALSE(popup->isEditable());
}

// Looks a key up in kSettingsRecord; an unknown key adds a nonfatal failure and returns 0, so the
// range check below still runs.
int DefaultOf(std::string_view key) {
  for (const auto& d : tarnello::kSettingsRecord)
    if (d.key == key) return d.defaultInt;
  ADD_FAILURE() << "no key " << key;
  return 0;
}

// A default outside its slider's range would be clamped on load and stored
// changed by the next store.
TEST_F(PaneForm, SlidersSpanTheirValuesAndTrackLive) {
  struct Row {
    const char* outlet;
    int min, max;
    std::string_view key;
  };
  // Expected ranges: rotation 0 to 359, opacity 0 to 100, size 8 to 256; tracking means the value
  // changes while the handle is dragged, not only on release.
  for (const Row& r : {Row{"appearanceRotationSlider", 0, 359, tarnello::key::kRotation},
                       Row{"appearanceOpacitySlider", 0, 100, tarnello::key::kOpacity},
                       Row{"appearanceSizeSlider", 8, 256, tarnello::key::kSize}}) {
    SCOPED_TRACE(r.outlet);
    auto* s = Find<QSlider>(r.outlet);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->minimum(), r.min);
    EXPECT_EQ(s->maximum(), r.max);
    EXPECT_EQ(s->orientation(), Qt::Horizontal);
    EXPECT_TRUE(s->hasTracking());
    const int def = DefaultOf(r.key);
    EXPECT_TRUE(def >= s->minimum() && def <= s->maximum()) << def;
  }
}

// Texts from outside (the release text, the bundle's lines) are plain text and
// never widen or heighten the window; neither does the rotation label while
// the slider moves.
TEST_F(PaneForm, LabelTextsNeverGrowTheWindow) {
  // huge is 12000 copies of a markup fragment with spaces to wrap at; oneWord is 100000 characters
  // with no place to break.
  const QString huge = QString("<b>x</b> ").repeated(12000);
  const QString oneWord = QString("y").repeated(100000);
  const std::vector<std::pair<const char*, QString>> cases = {
      {"checkForUpdateStatusTextField", huge},
      {"checkForUpdateStatusTextField", oneWord},
      {"checkForUpdateStatusTextField", "Tarnello version 12.34.56 is available."},
      {"copyrightInfoTextField", huge},
      {"versionInfoTextField", oneWord},
      {"appearanceRotationAngleTextField", "359 degrees"},
  };
  // Every outlet that is a label must be plain text, so markup from outside shows as characters.
  for (const auto& row : kOutlets) {
    if (auto* label = Find<QLabel>(row.name)) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << row.name;
    }
  }
  // The baseline is taken from the form loaded in SetUp, before any text is set.
  const QSize before = Hints();
  for (const auto& [outlet, text] : cases) {
    // Each case gets a freshly loaded form swapped into form_, so one case's text does not carry
    // into the next; the previous form is destroyed at the end of the iteration.
    auto form = LoadForm();
    form_.swap(form);
    ASSERT_TRUE(form_) << "cannot load " << PANE_UI_FILE;
    auto* label = Find<QLabel>(outlet);
    ASSERT_NE(label, nullptr) << outlet;
    label->setText(text);
    // Both the width and the height must stay at the baseline.
    EXPECT_EQ(Hints(), before) << outlet << " with " << text.left(40).toStdString();
  }
}

TEST_F(PaneForm, ShapeCellsShowTheirShapes) {
  QWidget* matrix = Find("appearanceShapeButtonMaxtrix");
  ASSERT_NE(matrix, nullptr);
  const auto cells = matrix->findChildren<QRadioButton*>();
  ASSERT_EQ(cells.size(), 5);
  for (QRadioButton* cell : cells) {
    // The tag picks ShapeN.png from the art directory, so tag 2 is compared with Shape2.png.
    const int tag = cell->property("tag").toInt();
    SCOPED_TRACE(tag);
    const QImage file(QDir(PANE_ART_DIR).filePath(QString("Shape%1.png").arg(tag)));
    ASSERT_FALSE(file.isNull());
    ASSERT_FALSE(cell->icon().isNull());
    // Compared as the pixmap holds them, premultiplied.
    const QImage shown = cell->icon().pixmap(file.size()).toImage();
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              file.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  }
}

TEST_F(PaneForm, LogoViewHasItsPlaceAndNoOutlet) {
  QWidget* logo = Logo();
  ASSERT_NE(logo, nullptr);
  // Fixed at 64 by 64 through equal minimum and maximum sizes.
  EXPECT_EQ(logo->minimumSize(), QSize(64, 64));
  EXPECT_EQ(logo->maximumSize(), QSize(64, 64));
  EXPECT_FALSE(logo->property("outlet").toBool());
  // The action property must be absent altogether, not merely empty.
  EXPECT_FALSE(logo->property("action").isValid());
}

TEST_F(PaneForm, ProgressIndicatorsAreBusyWithoutText) {
  for (const char* name : {"statusProgressIndicator", "checkForUpdateProgressIndicator"}) {
    auto* p = Find<QProgressBar>(name);
    ASSERT_NE(p, nullptr) << name;
    // A minimum and maximum of 0 make QProgressBar show a busy indicator instead of a percentage.
    EXPECT_EQ(p->minimum(), 0) << name;
    EXPECT_EQ(p->maximum(), 0) << name;
    EXPECT_FALSE(p->isTextVisible()) << name;
  }
}

// The help page is read beside the window, so it calls the modifiers what the
// check boxes call them, not by the keys of another keyboard.
TEST_F(PaneForm, HelpPageNamesTheModifiersAsTheCheckBoxesDo) {
  QFile file(HELP_PAGE);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << HELP_PAGE;
  const QString page = QString::fromUtf8(file.readAll());
  for (const char* name : {"shortcutsToggleStatusShiftCheckBox", "shortcutsToggleStatusControlCheckBox",
                           "shortcutsToggleStatusOptionCheckBox", "shortcutsToggleStatusCommandCheckBox"}) {
    auto* box = Find<QCheckBox>(name);
    ASSERT_NE(box, nullptr) << name;
    // The page must contain each check box's own text.
    EXPECT_TRUE(page.contains(box->text())) << box->text().toStdString();
  }
  // "Option" and "Command" must not appear anywhere on the page.
  for (const char* other : {"Option", "Command"}) EXPECT_FALSE(page.contains(other)) << other;
}

}  // namespace
