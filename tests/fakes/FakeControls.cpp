/*
 * Gives the fake controls their recording setters. Setting a text field's text or font, enabling
 * or disabling a cell or button, and starting or stopping a progress indicator each add one line
 * to the shared journal before storing the value. The matrix builds its cells from tags and looks
 * them up by tag.
 */
#include "tests/fakes/FakeControls.h"

#include <algorithm>

namespace fakes {

void FakeTextField::setStringValue(const std::string& t) {
  journal_->push_back(name_ + " = " + t);
  text = t;
}

void FakeTextField::setFont(const platform::NSFont& f) {
  // The size is cast to int for the line, so a 12-point bold font on a field named "title"
  // journals "title font 12 bold".
  journal_->push_back(name_ + " font " + std::to_string(static_cast<int>(f.size)) + (f.bold ? " bold" : ""));
  fontValue = f;
}

void FakeCell::setEnabled(bool e) {
  journal_->push_back(matrix_ + " cell " + std::to_string(tag_) + (e ? " enabled" : " disabled"));
  enabled = e;
}

FakeMatrix::FakeMatrix(std::string name, std::vector<int> tags, Journal* journal) {
  // emplace keeps the first cell when a tag repeats, so duplicate tags yield a single cell.
  for (int tag : tags) cells_.emplace(tag, std::make_unique<FakeCell>(tag, name, journal));
}

bool FakeMatrix::selectCellWithTag(int tag) {
  if (!cells_.count(tag)) return false;
  selected = tag;
  return true;
}

platform::NSCell* FakeMatrix::cellWithTag(int tag) {
  auto it = cells_.find(tag);
  return it == cells_.end() ? nullptr : it->second.get();
}

void FakeMatrix::UserSelects(int tag) {
  // An unknown tag leaves the selection as it was and sends no action.
  if (selectCellWithTag(tag)) sendAction();
}

bool FakePopUpButton::selectItemWithTitle(const std::string& title) {
  if (std::find(titles_.begin(), titles_.end(), title) == titles_.end()) return false;
  selected = title;
  return true;
}

void FakeButton::setEnabled(bool e) {
  journal_->push_back(name_ + (e ? " enabled" : " disabled"));
  enabled = e;
}

void FakeProgressIndicator::startAnimation(platform::NSObject* sender) {
  journal_->push_back(name_ + " start");
  animating = true;
  hidden = false;
  lastSender = sender;
}

void FakeProgressIndicator::stopAnimation(platform::NSObject* sender) {
  journal_->push_back(name_ + " stop");
  animating = false;
  hidden = true;
  lastSender = sender;
}

}  // namespace fakes
