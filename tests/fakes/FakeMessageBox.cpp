/*
 * Show records the text, then journals it as msgbox <text>.
 */
#include "tests/fakes/FakeMessageBox.h"


namespace fakes {

void FakeMessageBox::Show(const std::string& text) {
  shown.push_back(text);
  journal_->push_back("msgbox " + text);
}

}  // namespace fakes
