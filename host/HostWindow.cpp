#include "host/HostWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>
#include <cstdio>

namespace host {
namespace {

const QColor kBannerBackground(0xfd, 0xe2, 0xe1);
const QColor kBannerText(0x5c, 0x0a, 0x0a);

// A long path has no spaces to wrap at; let it break after each slash.
QString Breakable(const QString& text) {
  QString out = text;
  out.replace(u'/', QStringLiteral("/\u200b"));
  return out;
}

}  // namespace

HostWindow::HostWindow() : traceFocus_(qEnvironmentVariableIsSet("PREFERENCES_HOST_TRACE_FOCUS")) {
  auto* layout = new QVBoxLayout(this);

  banner_ = new QWidget(this);
  banner_->setObjectName("storeFailureBanner");
  banner_->setAutoFillBackground(true);
  QPalette palette = banner_->palette();
  palette.setColor(QPalette::Window, kBannerBackground);
  palette.setColor(QPalette::WindowText, kBannerText);
  banner_->setPalette(palette);
  auto* bannerLayout = new QHBoxLayout(banner_);
  auto* icon = new QLabel(banner_);
  const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(iconSize, iconSize));
  icon->setAlignment(Qt::AlignTop);
  bannerLayout->addWidget(icon);
  bannerText_ = new QLabel(banner_);
  bannerText_->setTextFormat(Qt::PlainText);
  bannerText_->setWordWrap(true);
  bannerText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  bannerLayout->addWidget(bannerText_, 1);
  banner_->hide();
  layout->addWidget(banner_);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Tab goes from control to control; the area itself is no stop.
  scroll_->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(scroll_, 1);

  // Ctrl+W as in other settings windows, and whatever the platform calls Close.
  QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Close);
  const QKeySequence ctrlW(Qt::CTRL | Qt::Key_W);
  if (!keys.contains(ctrlW)) keys.prepend(ctrlW);
  auto* close = new QShortcut(this);
  close->setKeys(keys);
  connect(close, &QShortcut::activated, this, &QWidget::close);

  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { FollowFocus(now); });
}

void HostWindow::SetPaneView(QWidget* view) {
  // The view keeps the size its layout asks for, as the fixed window did; the
  // scroll area shows what the screen has room for.
  if (QLayout* own = view->layout()) own->setSizeConstraint(QLayout::SetFixedSize);
  scroll_->setWidget(view);
  view->installEventFilter(this);
}

QWidget* HostWindow::TakePaneView() {
  if (QWidget* view = scroll_->widget()) view->removeEventFilter(this);
  return scroll_->takeWidget();
}

void HostWindow::ShowStoreFailure(const QString& reason) {
  const bool wasShown = !banner_->isHidden();
  if (reason.isEmpty()) {
    if (!wasShown) return;
    banner_->hide();
  } else {
    bannerText_->setText("Your settings could not be saved: " + Breakable(reason));
    if (wasShown) return;
    banner_->show();
    QAccessibleEvent alert(banner_, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
  }
  Fit();
}

void HostWindow::Fit() {
  QWidget* view = scroll_->widget();
  if (!view || fitting_) return;
  fitting_ = true;
  if (QLayout* own = view->layout()) own->activate();
  const QSize content = view->size();
  const QMargins margins = layout()->contentsMargins();
  int width = content.width() + margins.left() + margins.right();
  int height = content.height() + margins.top() + margins.bottom();
  if (!banner_->isHidden()) {
    height += (banner_->hasHeightForWidth() ? banner_->heightForWidth(content.width()) : banner_->sizeHint().height()) +
              layout()->spacing();
  }
  // The frame is known once a window manager has put one around us.
  const QSize frame = isVisible() ? frameGeometry().size() - size() : QSize(0, 0);
  QSize room = screen()->availableGeometry().size() - frame;
  // At a fractional scale Qt rounds the screen's size in its own units up;
  // one unit less always fits.
  const qreal scale = screen()->devicePixelRatio();
  if (scale != std::floor(scale)) room -= QSize(1, 1);
  // A scroll bar for one direction takes room from the other.
  bool tall = false, wide = false;
  for (int round = 0; round < 2; ++round) {
    if (!tall && height > room.height()) {
      tall = true;
      width += scroll_->verticalScrollBar()->sizeHint().width();
    }
    if (!wide && width > room.width()) {
      wide = true;
      height += scroll_->horizontalScrollBar()->sizeHint().height();
    }
  }
  const QSize wanted(width, height);
  const QSize fitted = wanted.boundedTo(room);
  setMaximumSize(wanted);
  // A size the user chose is kept, within the new bounds.
  if (!isVisible() || size() == fitted_) resize(fitted);
  fitted_ = fitted;
  fitting_ = false;
}

void HostWindow::closeEvent(QCloseEvent* event) {
  // Closing the window ends the host, whatever other windows (a colour
  // dialog) are still open.
  event->accept();
  QApplication::quit();
}

void HostWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (watchingScreen_ || !windowHandle()) return;
  watchingScreen_ = true;
  connect(windowHandle(), &QWindow::screenChanged, this, [this](QScreen* screen) {
    if (screen) connect(screen, &QScreen::availableGeometryChanged, this, &HostWindow::Fit, Qt::UniqueConnection);
    Fit();
  });
  connect(screen(), &QScreen::availableGeometryChanged, this, &HostWindow::Fit, Qt::UniqueConnection);
}

bool HostWindow::eventFilter(QObject* watched, QEvent* event) {
  // The view grows with its text (an update's version, a longer title); the
  // window follows as it did when its size was fixed.
  if (watched == scroll_->widget() && event->type() == QEvent::Resize) Fit();
  return QWidget::eventFilter(watched, event);
}

void HostWindow::FollowFocus(QWidget* now) {
  QWidget* view = scroll_->widget();
  if (!now || !isAncestorOf(now)) return;
  if (view && view->isAncestorOf(now)) scroll_->ensureWidgetVisible(now);
  if (!traceFocus_) return;
  // For tests: the controls are no X windows, so nothing outside can tell
  // which one holds the focus or where it is.
  const QRect at(now->mapTo(this, QPoint(0, 0)), now->size());
  const QRect visible(scroll_->viewport()->mapTo(this, QPoint(0, 0)), scroll_->viewport()->size());
  const QSize content = view ? view->size() : QSize();
  std::fprintf(stderr, "focus: %s at %d,%d %dx%d; visible %d,%d %dx%d; content %dx%d; window %dx%d\n",
               qPrintable(now->objectName()), at.x(), at.y(), at.width(), at.height(), visible.x(), visible.y(),
               visible.width(), visible.height(), content.width(), content.height(), width(), height());
  std::fflush(stderr);
}

}  // namespace host
