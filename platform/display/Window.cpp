/*
 * Window keeps its own geometry and closed flag, and forwards each change to the backend that
 * WindowService creates with this window as its paint sink. After Close, every backend call and
 * paint event is skipped.
 */
#include "platform/display/Window.h"

#include "platform/core/Service.h"

namespace platform {

Window::Window(const WindowLayout& layout)
    : layout_(layout),
      width_(layout.width),
      height_(layout.height),
      backend_(Service<WindowService>::Get().CreateWindow(layout, this)) {
  // The backend first gets 0, 0 and the layout's size.
  SendBounds();
}

Window::~Window() {
  // Closes the native window without raising Event_Close.
  if (!closed_) backend_->Close();
}

void Window::SetLeft(int v) {
  left_ = v;
  SendBounds();
}
void Window::SetTop(int v) {
  top_ = v;
  SendBounds();
}
void Window::SetWidth(int v) {
  width_ = v;
  SendBounds();
}
void Window::SetHeight(int v) {
  height_ = v;
  SendBounds();
}

void Window::SendBounds() {
  if (!closed_) backend_->SetBounds(left_, top_, width_, height_);
}

void Window::Open() {
  if (layout_.visible && !closed_) backend_->Show();
}

void Window::Close() {
  if (closed_) return;
  // Set before the backend closes, so that calls made from Event_Close are skipped and a second
  // Close returns at once.
  closed_ = true;
  backend_->Close();
  Event_Close();
}

bool Window::MakeTransparentMBS() { return !closed_ && backend_->MakeTransparent(); }
void Window::SetIgnoreClicksMBS(bool v) {
  if (!closed_) backend_->SetIgnoreClicks(v);
}
void Window::SetHasNoShadowMBS(bool v) {
  if (!closed_) backend_->SetHasNoShadow(v);
}

std::unique_ptr<GraphicsContext> Window::CGContextMBS() { return closed_ ? nullptr : backend_->CreateContext(); }

void Window::OnPaint() {
  if (!closed_) Event_Paint(nullptr);
}

}  // namespace platform
