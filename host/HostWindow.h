// The host's window: the pane's main view in a scroll area, never larger than
// the screen, with a banner above it while the settings cannot be saved.
#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

class QLabel;
class QScrollArea;

namespace host {

class HostWindow : public QWidget {
 public:
  HostWindow();

  // Shows the pane's main view; the window keeps it, at the size its layout
  // asks for, until TakePaneView.
  void SetPaneView(QWidget* view);
  // Gives the main view back to its owner (the loaded interface deletes it).
  QWidget* TakePaneView();

  // Empty: the last store succeeded and nothing is left unsaved.
  void ShowStoreFailure(const QString& reason);

  // Sizes the window to the view, within the screen's available area.
  void Fit();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FollowFocus(QWidget* now);

  QWidget* banner_;
  QLabel* bannerText_;
  QScrollArea* scroll_;
  QSize fitted_;  // the size Fit last gave, to tell whether the user resized since
  bool fitting_ = false;
  bool watchingScreen_ = false;
  bool traceFocus_;
};

}  // namespace host
