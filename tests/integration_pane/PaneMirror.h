// The pane's form laid out in the test process exactly as preferences-host
// lays it out, so that clicks can aim at the real window's controls.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <memory>

class QWidget;

namespace panetest {

class PaneMirror {
 public:
  // resources: the pane bundle's Contents/Resources (the interface file and
  // its icons).
  explicit PaneMirror(const QString& resources);
  ~PaneMirror();

  bool ok() const { return window_ != nullptr; }
  QString error() const { return error_; }
  QSize size() const;
  // A control's rectangle in window coordinates.
  QRect Rect(const char* name) const;
  // Where a click lands on the control: a radio cell's indicator and text,
  // the middle of anything else.
  QPoint ClickPoint(const char* name) const;
  // A button's title changes its width; lays the form out again.
  void SetText(const char* name, const QString& text);

 private:
  QWidget* Find(const char* name) const;

  std::unique_ptr<QWidget> window_;
  QString error_;
};

}  // namespace panetest
