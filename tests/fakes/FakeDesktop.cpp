#include "tests/fakes/FakeDesktop.h"


namespace fakes {

int FakeDesktop::RegisterHelpBook(const std::string& path) {
  journal_->push_back("help register " + path);
  registered.push_back(path);
  return 0;
}

bool FakeDesktop::OpenHelpAnchor(const std::string& anchor, const std::string& book) {
  opened.push_back(book + "#" + anchor);
  return true;
}

bool FakeDesktop::OpenURL(const std::string& url) {
  opened.push_back(url);
  return true;
}

bool FakeDesktop::LaunchApplication(const std::string& path) {
  launched.push_back(path);
  return true;
}

}  // namespace fakes
