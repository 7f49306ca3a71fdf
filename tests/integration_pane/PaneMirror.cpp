/*
 * Loads the pane's form into a fixed-size window laid out off screen, so tests can learn where
 * each named control sits and where a click on it lands. If loading fails, the constructor sets
 * error_ and leaves window_ null. Every query then returns an empty size or rect, or (-1, -1).
 * Queries find a control by object name and map it into window coordinates. SetText lays the form
 * out again at once, so later queries see the button's new width.
 */
#include "tests/integration_pane/PaneMirror.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QRadioButton>
#include <QUiLoader>
#include <QVBoxLayout>
#include <QWidget>

namespace panetest {
namespace {

// The logo is drawn by the pane; only its size, fixed by the form, matters here.
class Loader : public QUiLoader {
 public:
  // Every class but IconLogoView goes to the stock loader. That one becomes a plain QWidget with
  // the same object name, so findChild still finds it and the form's geometry still applies to it.
  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
    if (className != "IconLogoView") return QUiLoader::createWidget(className, parent, name);
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    return widget;
  }
};

}  // namespace

PaneMirror::PaneMirror(const QString& resources) {
  QFile file(resources + "/TarnelloPref.ui");
  if (!file.open(QIODevice::ReadOnly)) {
    error_ = "cannot read " + file.fileName();
    return;
  }
  Loader loader;
  loader.setWorkingDirectory(QDir(resources));
  QWidget* form = loader.load(&file);
  if (!form) {
    error_ = loader.errorString();
    return;
  }
  window_ = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(window_.get());
  layout->addWidget(form);
  // SetFixedSize makes the window exactly the layout's size hint, which is the size StartHost
  // compares with the real window.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // What the pane does to the form before the window shows.
  for (const char* heading : {"appearancePulsationTextField", "appearanceSpinTextField"}) {
    if (auto* label = form->findChild<QLabel*>(heading)) {
      QFont f = label->font();
      f.setBold(true);
      f.setPixelSize(13);
      label->setFont(f);
    }
  }
  for (const char* bar : {"statusProgressIndicator", "checkForUpdateProgressIndicator"})
    if (QWidget* w = form->findChild<QWidget*>(bar)) w->hide();
  window_->show();
  // Activating right after show fixes the geometry now rather than on a later event-loop pass, so
  // size() and Rect() are right once construction returns.
  layout->activate();
}

PaneMirror::~PaneMirror() = default;

QSize PaneMirror::size() const { return window_ ? window_->size() : QSize(); }

QWidget* PaneMirror::Find(const char* name) const {
  return window_ ? window_->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
}

QRect PaneMirror::Rect(const char* name) const {
  QWidget* w = Find(name);
  if (!w) return {};
  return QRect(w->mapTo(window_.get(), QPoint(0, 0)), w->size());
}

QPoint PaneMirror::ClickPoint(const char* name) const {
  QWidget* w = Find(name);
  if (!w) return {-1, -1};
  QRect r(QPoint(0, 0), w->size());
  // A radio button may be wider than what it draws; its cell starts at the left.
  if (qobject_cast<QRadioButton*>(w)) r.setWidth(std::min(r.width(), w->sizeHint().width()));
  return w->mapTo(window_.get(), r.center());
}

void PaneMirror::SetText(const char* name, const QString& text) {
  auto* button = qobject_cast<QAbstractButton*>(Find(name));
  if (!button) return;
  button->setText(text);
  window_->layout()->activate();
}

}  // namespace panetest
