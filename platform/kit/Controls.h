// The kit's views and controls that a preference pane's interface file holds.
// The pane sees only these interfaces; the Qt backend implements them over
// widgets, the fakes in tests/fakes keep their state.
#pragma once

#include <functional>
#include <string>

namespace platform {

struct NSRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// A colour as its components, 0.0 to 1.0 in single precision; device RGB.
struct NSColor {
  float red = 0, green = 0, blue = 0, alpha = 1;
  static NSColor colorWithDeviceRed(float r, float g, float b, float a) { return {r, g, b, a}; }
  float redComponent() const { return red; }
  float greenComponent() const { return green; }
  float blueComponent() const { return blue; }
  bool operator==(const NSColor&) const = default;
};

struct NSFont {
  double size = 0;
  bool bold = false;
  static NSFont boldSystemFontOfSize(double size) { return {size, true}; }
  bool operator==(const NSFont&) const = default;
};

// Control states of check boxes.
inline constexpr int NSOffState = 0;
inline constexpr int NSOnState = 1;

class NSObject {
 public:
  virtual ~NSObject() = default;
};

class NSView : public NSObject {
 public:
  virtual void setHidden(bool hidden) = 0;
  virtual bool isHidden() const = 0;
};

// A control sends its action only when the user changed it (mouse, keyboard or
// an assistive technology), never when code sets its value.
class NSControl : public NSView {
 public:
  using Action = std::function<void(NSControl* sender)>;
  void setAction(Action action) { action_ = std::move(action); }
  bool hasAction() const { return static_cast<bool>(action_); }
  void sendAction() {
    if (action_) action_(this);
  }
  virtual void setEnabled(bool enabled) = 0;
  virtual bool isEnabled() const = 0;

 private:
  Action action_;
};

class NSTextField : public NSControl {
 public:
  virtual void setStringValue(const std::string& text) = 0;  // plain text, never markup
  virtual std::string stringValue() const = 0;
  virtual void setFont(const NSFont& font) = 0;
  virtual NSFont font() const = 0;
};

// One radio cell of a matrix.
class NSCell {
 public:
  virtual ~NSCell() = default;
  virtual int tag() const = 0;
  virtual void setEnabled(bool enabled) = 0;
  virtual bool isEnabled() const = 0;
};

// Radio cells with tags; exactly one is selected once one has been selected.
class NSMatrix : public NSControl {
 public:
  virtual int selectedTag() const = 0;  // -1 when no cell is selected
  // False (and the selection unchanged) when no cell has the tag.
  virtual bool selectCellWithTag(int tag) = 0;
  virtual NSCell* cellWithTag(int tag) = 0;  // null when none has it
};

class NSColorWell : public NSControl {
 public:
  virtual NSColor color() const = 0;
  virtual void setColor(const NSColor& color) = 0;
};

class NSSlider : public NSControl {
 public:
  virtual int intValue() const = 0;
  virtual void setIntValue(int value) = 0;  // clamped to the slider's range
  virtual int minValue() const = 0;
  virtual int maxValue() const = 0;
};

class NSPopUpButton : public NSControl {
 public:
  virtual std::string titleOfSelectedItem() const = 0;  // "" when none is selected
  // False (and the selection unchanged) when no item has the title.
  virtual bool selectItemWithTitle(const std::string& title) = 0;
};

// Push buttons and check boxes.
class NSButton : public NSControl {
 public:
  virtual int state() const = 0;
  virtual void setState(int state) = 0;
  virtual std::string title() const = 0;
  virtual void setTitle(const std::string& title) = 0;
};

// Spins while animating and is hidden when stopped.
class NSProgressIndicator : public NSView {
 public:
  virtual void startAnimation(NSObject* sender) = 0;
  virtual void stopAnimation(NSObject* sender) = 0;
  virtual bool isAnimating() const = 0;
};

// A view that draws itself (custom views of an interface file). The backend
// calls drawRect whenever the view needs painting.
class NSCustomView : public NSView {
 public:
  virtual void drawRect(const NSRect& rect) = 0;
  virtual bool isOpaque() const { return true; }
  // Set by the backend that shows the view.
  void setHidden(bool hidden) override { hidden_ = hidden; }
  bool isHidden() const override { return hidden_; }

 private:
  bool hidden_ = false;
};

// The kinds of outlet an interface file can connect.
enum class OutletKind { TextField, Matrix, ColorWell, Slider, PopUpButton, Button, ProgressIndicator, CustomView };

}  // namespace platform
