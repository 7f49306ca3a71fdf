// Fakes of the kit's controls: they keep their values, journal what the pane
// does to them, and offer the user's side (select, slide, pick) as test
// controls that send the action as a real control would.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/kit/Controls.h"

namespace fakes {

using Journal = std::vector<std::string>;

// Only text and font changes reach the journal; hiding and enabling just set the public flags that
// tests read back.
class FakeTextField : public platform::NSTextField {
 public:
  FakeTextField(std::string name, Journal* journal) : name_(std::move(name)), journal_(journal) {}
  void setHidden(bool h) override { hidden = h; }
  bool isHidden() const override { return hidden; }
  void setEnabled(bool e) override { enabled = e; }
  bool isEnabled() const override { return enabled; }
  void setStringValue(const std::string& t) override;
  std::string stringValue() const override { return text; }
  void setFont(const platform::NSFont& f) override;
  platform::NSFont font() const override { return fontValue; }
  std::string text;
  platform::NSFont fontValue;
  bool hidden = false, enabled = true;

 private:
  std::string name_;
  Journal* journal_;
};

class FakeCell : public platform::NSCell {
 public:
  // The matrix name goes into each journal line, for example "modes cell 2 disabled".
  FakeCell(int tag, std::string matrix, Journal* journal) : tag_(tag), matrix_(std::move(matrix)), journal_(journal) {}
  int tag() const override { return tag_; }
  void setEnabled(bool e) override;
  bool isEnabled() const override { return enabled; }
  bool enabled = true;

 private:
  int tag_;
  std::string matrix_;
  Journal* journal_;
};

// Selection by program and selection by the user both go through selectCellWithTag, so both reject
// any tag not given to the constructor.
class FakeMatrix : public platform::NSMatrix {
 public:
  FakeMatrix(std::string name, std::vector<int> tags, Journal* journal);
  void setHidden(bool h) override { hidden = h; }
  bool isHidden() const override { return hidden; }
  void setEnabled(bool e) override { enabled = e; }
  bool isEnabled() const override { return enabled; }
  int selectedTag() const override { return selected; }
  bool selectCellWithTag(int tag) override;
  platform::NSCell* cellWithTag(int tag) override;
  // The user clicks a cell.
  void UserSelects(int tag);
  // Stays -1 until a known tag is selected; a rejected tag leaves it unchanged.
  int selected = -1;
  bool hidden = false, enabled = true;

 private:
  // The matrix owns its cells, so pointers from cellWithTag stay valid as long as the matrix
  // lives; an unknown tag gives nullptr.
  std::map<int, std::unique_ptr<FakeCell>> cells_;
};

// Nothing here is journaled; tests read the public fields directly.
class FakeColorWell : public platform::NSColorWell {
 public:
  void setHidden(bool h) override { hidden = h; }
  bool isHidden() const override { return hidden; }
  void setEnabled(bool e) override { enabled = e; }
  bool isEnabled() const override { return enabled; }
  platform::NSColor color() const override { return value; }
  void setColor(const platform::NSColor& c) override { value = c; }
  // Stores the colour without any check and sends the action even when it equals the old one.
  void UserPicks(const platform::NSColor& c) {
    value = c;
    sendAction();
  }
  platform::NSColor value{1, 0, 0, 1};
  bool hidden = false, enabled = true;
};

class FakeSlider : public platform::NSSlider {
 public:
  FakeSlider(int min, int max) : min_(min), max_(max) {}
  void setHidden(bool h) override { hidden = h; }
  bool isHidden() const override { return hidden; }
  void setEnabled(bool e) override { enabled = e; }
  bool isEnabled() const override { return enabled; }
  int intValue() const override { return value; }
  // Clamps into [min, max]: with 0 and 100, 150 becomes 100 and -5 becomes 0.
  void setIntValue(int v) override { value = v < min_ ? min_ : v > max_ ? max_ : v; }
  int minValue() const override { return min_; }
  int maxValue() const override { return max_; }
  // Goes through setIntValue, so the action handler sees the clamped value, not v.
  void UserSlides(int v) {
    setIntValue(v);
    sendAction();
  }
  int value = 0;
  bool hidden = false, enabled = true;

 private:
  int min_, max_;
};

class FakePopUpButton : public platform::NSPopUpButton {
 public:
  explicit FakePopUpButton(std::vector<std::string> titles) : titles_(std::move(titles)) {}
  void setHidden(bool h) override { hidden = h; }
  bool isHidden() const override { return hidden; }
  void setEnabled(bool e) override { enabled = e; }
  bool isEnabled() const override { return enabled; }
  std::string titleOfSelectedItem() const override { return selected; }
  bool selectItemWithTitle(const std::string& title) override;
  // A title not among those given to the constructor changes nothing and sends no action.
  void UserPicks(const std::string& title) {
    if (selectItemWithTitle(title)) sendAction();
  }
  // Empty until a listed title is selected.
  std::string selected;
  bool hidden = false, enabled = true;

 private:
  std::vector<std::string> titles_;
};

class FakeButton : public platform::NSButton {
 public:
  FakeButton(std::string name, Journal* journal) : name_(std::move(name)), journal_(journal) {}
  void setHidden(bool h) override { hidden = h; }
  bool isHidden() const override { return hidden; }
  // Journals "name enabled" or "name disabled"; changes to state and title are not journaled.
  void setEnabled(bool e) override;
  bool isEnabled() const override { return enabled; }
  int state() const override { return stateValue; }
  void setState(int s) override { stateValue = s; }
  std::string title() const override { return titleValue; }
  void setTitle(const std::string& t) override { titleValue = t; }
  // A press; a check box also flips its state first.
  void UserPresses(bool checkBox = false) {
    // Any nonzero state becomes 0 and 0 becomes 1 before the action is sent, so the handler reads
    // the new state.
    if (checkBox) stateValue = stateValue ? 0 : 1;
    sendAction();
  }
  int stateValue = 0;
  std::string titleValue;
  bool hidden = false, enabled = true;

 private:
  std::string name_;
  Journal* journal_;
};

class FakeProgressIndicator : public platform::NSProgressIndicator {
 public:
  FakeProgressIndicator(std::string name, Journal* journal) : name_(std::move(name)), journal_(journal) {}
  void setHidden(bool h) override { hidden = h; }
  bool isHidden() const override { return hidden; }
  void startAnimation(platform::NSObject* sender) override;
  void stopAnimation(platform::NSObject* sender) override;
  bool isAnimating() const override { return animating; }
  // Starts hidden and not animating; startAnimation shows it and stopAnimation hides it again,
  // journaled as "name start" or "name stop".
  bool animating = false, hidden = true;
  // The sender of the latest start or stop, kept for tests and not owned.
  platform::NSObject* lastSender = nullptr;

 private:
  std::string name_;
  Journal* journal_;
};

}  // namespace fakes
