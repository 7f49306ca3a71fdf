// The modal message box: records each text and returns at once.
#pragma once

#include <string>
#include <vector>

#include "platform/app/EventLoop.h"
#include "tests/fakes/Journal.h"

namespace fakes {

class FakeMessageBox : public platform::MessageBoxService {
 public:
  explicit FakeMessageBox(Journal* journal) : journal_(journal) {}
  void Show(const std::string& text) override;
  std::vector<std::string> shown;

 private:
  Journal* journal_;
};

}  // namespace fakes
