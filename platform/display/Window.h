// The framework Window and the window extensions of the kit.
#pragma once

#include <memory>
#include <string>

#include "platform/display/Graphics.h"

namespace platform {

// Design-time properties a window class hands the framework.
struct WindowLayout {
  int width = 240, height = 160;
  bool hasBackColor = false;
  int backColor = 0xFFFFFF;
  std::string title;
  bool visible = true;
};

// Events a window backend raises on the event loop.
class WindowEventSink {
 public:
  virtual ~WindowEventSink() = default;
  virtual void OnPaint() = 0;
};

// One native window. Geometry may be any 32-bit value; the backend keeps the
// native window within 1..32000 pixels and sends the changes made during one
// callback together.
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual void SetBounds(int left, int top, int width, int height) = 0;
  virtual void Show() = 0;
  virtual void Close() = 0;
  virtual bool MakeTransparent() = 0;
  virtual void SetIgnoreClicks(bool ignore) = 0;
  virtual void SetHasNoShadow(bool noShadow) = 0;
  // A context for drawing into the content area, or null when there is none.
  virtual std::unique_ptr<GraphicsContext> CreateContext() = 0;
};

class WindowService {
 public:
  virtual ~WindowService() = default;
  virtual std::unique_ptr<WindowBackend> CreateWindow(const WindowLayout& layout, WindowEventSink* sink) = 0;
};

class Graphics;  // the framework's paint-event graphics, not used by the agent

class Window : private WindowEventSink {
 public:
  // Builds the window from its design-time block; nothing is on screen until Open.
  explicit Window(const WindowLayout& layout);
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int v);
  void SetTop(int v);
  void SetWidth(int v);
  void SetHeight(int v);
  const WindowLayout& Layout() const { return layout_; }

  // The framework Window constructor's share: shows the window when Visible.
  void Open();
  void Close();
  bool IsClosed() const { return closed_; }

  // Kit window extensions.
  bool MakeTransparentMBS();
  void SetIgnoreClicksMBS(bool v);
  void SetHasNoShadowMBS(bool v);
  // The kit's CGContextMBS applied to the window; null when the window has none.
  std::unique_ptr<GraphicsContext> CGContextMBS();

  virtual void Event_Paint(Graphics* g) {}
  virtual void Event_Close() {}

 private:
  void OnPaint() override;
  void SendBounds();

  WindowLayout layout_;
  int left_ = 0, top_ = 0, width_, height_;
  bool closed_ = false;
  std::unique_ptr<WindowBackend> backend_;
};

}  // namespace platform
