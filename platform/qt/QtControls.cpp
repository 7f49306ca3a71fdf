/*
 * Wraps Qt widgets as the kit's controls. Each wrapper keeps a pointer to its widget but never
 * deletes it, forwards showing and enabling through the ViewOn and ControlOn bases, and maps the
 * kit's getters and setters onto the widget's. Setters run under a Guard that raises the wrapper's
 * setting_ flag, and the widget's change signal sends the action only while that flag is down.
 * GuessKind and WrapWidget choose and build a wrapper from the widget's Qt class. CustomViewWidget
 * lets a kit view paint itself through a PaintScope.
 */
#include "platform/qt/QtControls.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVariant>
#include <functional>
#include <map>

#include "platform/qt/QtImage.h"

namespace platform::qt {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Runs a setter with the control's action held back.
class Guard {
 public:
  // Saves the flag and raises it. The destructor restores the saved value rather than clearing it,
  // so nested guards on one flag keep it raised until the outermost guard ends.
  explicit Guard(bool* flag) : flag_(flag), old_(*flag) { *flag = true; }
  ~Guard() { *flag_ = old_; }

 private:
  bool* flag_;
  bool old_;
};

// What every wrapper does the same way: showing and enabling its widget.
template <class Kit, class W>
class ViewOn : public Kit {
 public:
  explicit ViewOn(W* widget) : widget_(widget) {}
  void setHidden(bool hidden) override { widget_->setHidden(hidden); }
  bool isHidden() const override { return widget_->isHidden(); }

 protected:
  W* widget_;
};

// QLabel's mnemonic clicks a buddy that is a button (a colour dialog opens, a
// box is ticked); ours only moves the focus, so that no key changes a setting
// by itself.
class MnemonicMovesFocusOnly : public QObject {
 public:
  // Parented to the label, so Qt deletes the filter together with the label.
  explicit MnemonicMovesFocusOnly(QLabel* label) : QObject(label) { label->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Returning true consumes the Shortcut event, so QLabel never runs its own buddy handling.
    // With no buddy the event passes on untouched. A buddy that takes no focus gets nothing, but
    // the shortcut is still swallowed.
    if (event->type() != QEvent::Shortcut) return false;
    auto* label = qobject_cast<QLabel*>(watched);
    QWidget* buddy = label ? label->buddy() : nullptr;
    if (!buddy) return false;
    if (buddy->focusPolicy() != Qt::NoFocus) buddy->setFocus(Qt::ShortcutFocusReason);
    return true;
  }
};

// Searches the whole window, not only siblings. Only labels whose buddy is this button at the time
// of the call get a filter.
void MnemonicsMoveFocusOnly(QAbstractButton* button) {
  for (auto* label : button->window()->findChildren<QLabel*>())
    if (label->buddy() == button) new MnemonicMovesFocusOnly(label);
}

// Tells when the focus leaves a widget it watches.
class FocusOutWatch : public QObject {
 public:
  explicit FocusOutWatch(std::function<void(QObject*)> left) : left_(std::move(left)) {}

 protected:
  // Never consumes the event: it only reports the FocusOut to the callback and lets the widget
  // handle it as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusOut) left_(watched);
    return false;
  }

 private:
  std::function<void(QObject*)> left_;
};

template <class Kit, class W>
class ControlOn : public ViewOn<Kit, W> {
 public:
  using ViewOn<Kit, W>::ViewOn;
  void setEnabled(bool enabled) override { this->widget_->setEnabled(enabled); }
  bool isEnabled() const override { return this->widget_->isEnabled(); }
};

class TextField : public ControlOn<NSTextField, QLabel> {
 public:
  explicit TextField(QLabel* label) : ControlOn(label) {
    // Text from outside is never markup.
    widget_->setTextFormat(Qt::PlainText);
    // The label's text can be neither selected nor followed as a link.
    widget_->setTextInteractionFlags(Qt::NoTextInteraction);
  }
  void setStringValue(const std::string& text) override {
    // stringValue returns this full text, not the shortened form shown.
    value_ = text;
    constexpr int kShown = 512;  // no label shows more; the rest is elided anyway
    // Cutting the bytes first bounds the conversion cost. At most 4 bytes per UTF-8 character
    // means 2048 bytes still hold the 512 characters that left keeps. simplified then turns line
    // breaks and runs of whitespace into single spaces, so the label shows one line.
    QString shown = Q(text.substr(0, kShown * 4)).left(kShown).simplified();
    // A label with a bounded width (the interface file bounds those that show
    // outside text) shows a long text elided instead of growing the window.
    int width = widget_->maximumWidth();
    // QWIDGETSIZE_MAX is the unbounded default. A bounded label gets its text cut at its maximum
    // width, with an ellipsis at the end.
    if (width < QWIDGETSIZE_MAX) shown = widget_->fontMetrics().elidedText(shown, Qt::ElideRight, width);
    widget_->setText(shown);
  }
  std::string stringValue() const override { return value_; }
  void setFont(const NSFont& font) override {
    font_ = font;
    QFont f = widget_->font();
    f.setBold(font.bold);
    // The kit's points are pixels at the kit's 72 dpi.
    if (font.size > 0) f.setPixelSize(static_cast<int>(font.size));
    widget_->setFont(f);
  }
  NSFont font() const override { return font_; }

 private:
  std::string value_;
  NSFont font_;
};

class Cell : public NSCell {
 public:
  // A cell neither owns nor watches its button; its enabled state is the button's own.
  Cell(QAbstractButton* button, int tag) : button_(button), tag_(tag) {}
  int tag() const override { return tag_; }
  void setEnabled(bool enabled) override { button_->setEnabled(enabled); }
  bool isEnabled() const override { return button_->isEnabled(); }
  QAbstractButton* button() const { return button_; }

 private:
  QAbstractButton* button_;
  int tag_;
};

class Matrix : public ControlOn<NSMatrix, QWidget> {
 public:
  // cells maps each tag to a radio button. The map's ascending tag order decides which button is
  // the Tab stop when none is checked.
  Matrix(QWidget* box, std::map<int, QAbstractButton*> cells)
      : ControlOn(box), focusLeft_([this](QObject* cell) {
          // A cell that is being destroyed is no button any more, and its
          // neighbours may be gone already.
          if (qobject_cast<QAbstractButton*>(cell)) KeepTabStopOnChecked();
        }) {
    // A label's mnemonic names the box, whose focus goes on to the checked
    // cell; it takes no focus from Tab for itself.
    widget_->setFocusPolicy(Qt::ClickFocus);
    for (auto& [tag, button] : cells) {
      cells_.emplace(tag, std::make_unique<Cell>(button, tag));
      // The box is the connection's context, so the connection ends with the box. Unchecking is
      // ignored, so moving the selection from one radio to another yields one action, not two. The
      // action is held back while a setter runs, but the Tab stop moves either way.
      QObject::connect(button, &QAbstractButton::toggled, widget_, [this](bool on) {
        if (!on) return;
        KeepTabStopOnChecked();
        if (!setting_) sendAction();
      });
      // A cell that got the focus without being checked stops being the Tab stop once the focus
      // leaves it.
      button->installEventFilter(&focusLeft_);
    }
    // Places the stop before any toggle: with nothing checked, onto the lowest tag.
    KeepTabStopOnChecked();
  }
  // Walks in tag order and returns the first checked tag, or -1 when none is checked.
  int selectedTag() const override {
    for (auto& [tag, cell] : cells_)
      if (cell->button()->isChecked()) return tag;
    return -1;
  }
  // An unknown tag leaves the selection as it was and returns false.
  bool selectCellWithTag(int tag) override {
    auto it = cells_.find(tag);
    if (it == cells_.end()) return false;
    Guard guard(&setting_);
    it->second->button()->setChecked(true);
    return true;
  }
  NSCell* cellWithTag(int tag) override {
    auto it = cells_.find(tag);
    return it == cells_.end() ? nullptr : it->second.get();
  }

 private:
  // Qt leaves a group's one Tab stop on the cell that last had the focus, so
  // after a cell was checked by code, or focused and left unchecked, Tab
  // would land on a choice that is not the setting, and Space would change
  // it. The checked cell is the Tab stop, whatever checked it.
  void KeepTabStopOnChecked() {
    // The first cell in tag order is the stop unless a checked one follows. With tags 1, 2 and 3
    // and only 2 checked, the stop is 2; with none checked, it is 1.
    QAbstractButton* stop = nullptr;
    for (auto& [tag, cell] : cells_)
      if (!stop || cell->button()->isChecked()) stop = cell->button();
    for (auto& [tag, cell] : cells_) {
      QAbstractButton* b = cell->button();
      // Only the TabFocus bit changes; every other focus bit stays as the form set it.
      const int policy = b == stop ? b->focusPolicy() | Qt::TabFocus : b->focusPolicy() & ~Qt::TabFocus;
      b->setFocusPolicy(static_cast<Qt::FocusPolicy>(policy));
    }
    // The box hands any focus it receives, such as from a label mnemonic, on to the stop.
    if (widget_->focusProxy() != stop) widget_->setFocusProxy(stop);
  }

  std::map<int, std::unique_ptr<Cell>> cells_;
  bool setting_ = false;
  FocusOutWatch focusLeft_;
};

QColor ToQColor(const NSColor& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha); }

// A push button that shows its colour and lets the user pick another.
class ColorWell : public ControlOn<NSColorWell, QAbstractButton> {
 public:
  // Clicks open the chooser. Show draws the starting swatch from color_'s default of opaque red.
  explicit ColorWell(QAbstractButton* button) : ControlOn(button) {
    MnemonicsMoveFocusOnly(widget_);
    QObject::connect(widget_, &QAbstractButton::clicked, widget_, [this] { Choose(); });
    Show();
  }
  // The colour is kept as given, not as Qt's 16-bit channels would round it.
  NSColor color() const override { return color_; }
  void setColor(const NSColor& color) override {
    color_ = color;
    Show();
  }

 private:
  // The dialog deletes itself on close. open() makes it window-modal without blocking. Each change
  // the user makes while browsing updates the colour and sends the action.
  void Choose() {
    auto* dialog = new QColorDialog(ToQColor(color_), widget_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QColorDialog::DontUseNativeDialog);
    dialog->setWindowTitle("Colour");
    // Captured by value, so each opened dialog restores the colour it started from.
    NSColor before = color_;
    QObject::connect(dialog, &QColorDialog::currentColorChanged, widget_, [this](const QColor& c) { UserChose(c); });
    QObject::connect(dialog, &QColorDialog::colorSelected, widget_, [this](const QColor& c) { UserChose(c); });
    // Cancelling restores the starting colour. It sends one more action only when the browsing had
    // changed the colour.
    QObject::connect(dialog, &QDialog::rejected, widget_, [this, before] {
      if (!(color_ == before)) {
        color_ = before;
        Show();
        sendAction();
      }
    });
    dialog->open();
  }
  void UserChose(const QColor& c) {
    QColor rgb = c.toRgb();
    // Alpha is set to 1 whatever the dialog returns. A pick equal to the current colour returns
    // early and sends nothing.
    NSColor chosen{static_cast<float>(rgb.redF()), static_cast<float>(rgb.greenF()), static_cast<float>(rgb.blueF()), 1.0f};
    if (chosen == color_) return;
    color_ = chosen;
    Show();
    sendAction();
  }
  void Show() {
    // The icon size is set to the swatch's 28 by 14, so the swatch is drawn at that size.
    QPixmap swatch(28, 14);
    swatch.fill(ToQColor(color_));
    widget_->setIcon(QIcon(swatch));
    widget_->setIconSize(swatch.size());
  }

  NSColor color_{1, 0, 0, 1};
};

class Slider : public ControlOn<NSSlider, QSlider> {
 public:
  explicit Slider(QSlider* slider) : ControlOn(slider) {
    // Every change sends the action except one made by setIntValue; with tracking on, that
    // includes each step of a drag.
    QObject::connect(widget_, &QSlider::valueChanged, widget_, [this](int) {
      if (!setting_) sendAction();
    });
  }
  int intValue() const override { return widget_->value(); }
  // QSlider clamps a value outside its range, and the guard keeps the resulting signal silent.
  void setIntValue(int value) override {
    Guard guard(&setting_);
    widget_->setValue(value);
  }
  int minValue() const override { return widget_->minimum(); }
  int maxValue() const override { return widget_->maximum(); }

 private:
  bool setting_ = false;
};

class PopUpButton : public ControlOn<NSPopUpButton, QComboBox> {
 public:
  explicit PopUpButton(QComboBox* combo) : ControlOn(combo) {
    QObject::connect(widget_, &QComboBox::currentIndexChanged, widget_, [this](int) {
      if (!setting_) sendAction();
    });
  }
  std::string titleOfSelectedItem() const override {
    // An index of -1 means no item, which gives an empty title.
    return widget_->currentIndex() < 0 ? std::string() : widget_->currentText().toStdString();
  }
  bool selectItemWithTitle(const std::string& title) override {
    // The match is exact and case-sensitive, and duplicate titles pick the first. A missing title
    // leaves the selection unchanged and returns false.
    int index = widget_->findText(Q(title), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) return false;
    Guard guard(&setting_);
    widget_->setCurrentIndex(index);
    return true;
  }

 private:
  bool setting_ = false;
};

class Button : public ControlOn<NSButton, QAbstractButton> {
 public:
  explicit Button(QAbstractButton* button) : ControlOn(button) {
    MnemonicsMoveFocusOnly(widget_);
    // Checkable buttons send on toggled, which setState also triggers, hence the guard. Plain
    // buttons send on clicked, which setChecked does not emit.
    if (widget_->isCheckable()) {
      QObject::connect(widget_, &QAbstractButton::toggled, widget_, [this](bool) {
        if (!setting_) sendAction();
      });
    } else {
      QObject::connect(widget_, &QAbstractButton::clicked, widget_, [this] { sendAction(); });
    }
  }
  // Only two states are read back. Setting any state other than NSOffState checks the button.
  int state() const override { return widget_->isChecked() ? NSOnState : NSOffState; }
  void setState(int state) override {
    Guard guard(&setting_);
    widget_->setChecked(state != NSOffState);
  }
  std::string title() const override { return widget_->text().toStdString(); }
  void setTitle(const std::string& title) override {
    widget_->setText(Q(title));
    // The accessible name follows the title, so assistive technology reads the new text.
    widget_->setAccessibleName(Q(title));
  }

 private:
  bool setting_ = false;
};

class ProgressIndicator : public ViewOn<NSProgressIndicator, QProgressBar> {
 public:
  explicit ProgressIndicator(QProgressBar* bar) : ViewOn(bar) {
    // A range of 0 to 0 makes QProgressBar show a busy indicator with no fixed value.
    widget_->setRange(0, 0);
    widget_->setTextVisible(false);
    // Stopped indicators are hidden without moving their neighbours.
    QSizePolicy policy = widget_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget_->setSizePolicy(policy);
    widget_->hide();
  }
  void startAnimation(NSObject*) override {
    animating_ = true;
    widget_->show();
  }
  void stopAnimation(NSObject*) override {
    animating_ = false;
    widget_->hide();
  }
  // Reports the flag, not visibility, so setHidden does not change it.
  bool isAnimating() const override { return animating_; }

 private:
  bool animating_ = false;
};

class CustomViewWidget : public QWidget {
 public:
  // The widget owns the kit view. Only an opaque view makes Qt skip erasing the background before
  // painting.
  CustomViewWidget(std::unique_ptr<NSCustomView> view, QWidget* parent) : QWidget(parent), view_(std::move(view)) {
    setAttribute(Qt::WA_OpaquePaintEvent, view_->isOpaque());
  }
  NSCustomView* view() const { return view_.get(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The painter is current only during drawRect. The height lets composites flip the kit's y-up
    // coordinates, and the rect covers the whole widget.
    PaintScope scope(&painter, height());
    view_->drawRect(NSRect{0, 0, double(width()), double(height())});
  }

 private:
  std::unique_ptr<NSCustomView> view_;
};

}  // namespace

// Order matters: checkboxes and radios are QAbstractButtons and become Buttons. Only a non-button
// widget with radios anywhere below it becomes a Matrix. ColorWell and CustomView are never
// guessed.
bool GuessKind(QWidget* widget, OutletKind* kind) {
  if (qobject_cast<QLabel*>(widget)) *kind = OutletKind::TextField;
  else if (qobject_cast<QSlider*>(widget)) *kind = OutletKind::Slider;
  else if (qobject_cast<QComboBox*>(widget)) *kind = OutletKind::PopUpButton;
  else if (qobject_cast<QAbstractButton*>(widget)) *kind = OutletKind::Button;
  else if (qobject_cast<QProgressBar*>(widget)) *kind = OutletKind::ProgressIndicator;
  else if (!widget->findChildren<QRadioButton*>().isEmpty()) *kind = OutletKind::Matrix;
  else return false;
  return true;
}

std::unique_ptr<NSObject> WrapWidget(QWidget* widget, OutletKind kind, std::string* error) {
  // Gives messages such as "volume is a QSpinBox, not a slider", built from the widget's object
  // name and class.
  auto fail = [&](const char* what) -> std::unique_ptr<NSObject> {
    *error = widget->objectName().toStdString() + " is a " + widget->metaObject()->className() + ", not " + what;
    return nullptr;
  };
  switch (kind) {
    case OutletKind::TextField:
      if (auto* w = qobject_cast<QLabel*>(widget)) return std::make_unique<TextField>(w);
      return fail("a label");
    case OutletKind::Slider:
      if (auto* w = qobject_cast<QSlider*>(widget)) return std::make_unique<Slider>(w);
      return fail("a slider");
    case OutletKind::PopUpButton:
      if (auto* w = qobject_cast<QComboBox*>(widget)) return std::make_unique<PopUpButton>(w);
      return fail("a combo box");
    case OutletKind::Button:
      if (auto* w = qobject_cast<QAbstractButton*>(widget)) return std::make_unique<Button>(w);
      return fail("a button");
    case OutletKind::ColorWell:
      if (auto* w = qobject_cast<QAbstractButton*>(widget)) return std::make_unique<ColorWell>(w);
      return fail("a button");
    case OutletKind::ProgressIndicator:
      if (auto* w = qobject_cast<QProgressBar*>(widget)) return std::make_unique<ProgressIndicator>(w);
      return fail("a progress bar");
    case OutletKind::Matrix: {
      std::map<int, QAbstractButton*> cells;
      for (auto* radio : widget->findChildren<QRadioButton*>()) {
        bool ok = false;
        // Every radio below the widget needs an integer "tag" property. A missing or non-numeric
        // tag fails the whole wrap, as does one tag used twice.
        int tag = radio->property("tag").toInt(&ok);
        if (!ok) {
          *error = radio->objectName().toStdString() + " in " + widget->objectName().toStdString() + " has no tag";
          return nullptr;
        }
        if (!cells.emplace(tag, radio).second) {
          *error = widget->objectName().toStdString() + " has two cells with tag " + std::to_string(tag);
          return nullptr;
        }
      }
      if (cells.empty()) return fail("a box of radio buttons");
      return std::make_unique<Matrix>(widget, std::move(cells));
    }
    // Custom views are bound through CustomViewOf and never wrapped, so asking for one here is an
    // error.
    case OutletKind::CustomView:
      return fail("a custom view");
  }
  // Reached only for a kind outside the enumerators; *error is then left unset.
  return nullptr;
}

QWidget* MakeCustomViewWidget(std::unique_ptr<NSCustomView> view, QWidget* parent) {
  return new CustomViewWidget(std::move(view), parent);
}

NSCustomView* CustomViewOf(QWidget* widget) {
  // dynamic_cast is needed because CustomViewWidget declares no Q_OBJECT, which qobject_cast
  // requires.
  auto* custom = dynamic_cast<CustomViewWidget*>(widget);
  return custom ? custom->view() : nullptr;
}

}  // namespace platform::qt
