// The framework's modal message box on X11: a small dialog of our own (xcb and
// cairo text) centred on the screen, with the message as plain text and an OK
// button; OK, Return, KP_Enter or Escape dismiss it. While it is up it lets
// nothing else in: see Show.
#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/app/EventLoop.h"
#include "platform/x11/X11Connection.h"

namespace platform::x11 {

// title names the box's window (WM_NAME and WM_CLASS): the program's name.
std::shared_ptr<platform::MessageBoxService> MakeX11MessageBox(std::shared_ptr<Connection> conn,
                                                               std::shared_ptr<platform::EventLoopService> loop,
                                                               const std::string& title);

// Where the box puts the text and the button, in box pixels.
struct MessageBoxLayout {
  int width = 0, height = 0;
  std::vector<std::string> lines;  // valid UTF-8, no control characters
  double fontSize = 13, lineHeight = 0, textLeft = 0, firstBaseline = 0;
  int buttonX = 0, buttonY = 0, buttonWidth = 0, buttonHeight = 0;
};
MessageBoxLayout LayoutMessageBox(const std::string& text);

class X11MessageBox : public platform::MessageBoxService {
 public:
  // The innermost box being shown, 0 when none (tests find it this way).
  virtual xcb_window_t OpenWindow() const = 0;
};

}  // namespace platform::x11
