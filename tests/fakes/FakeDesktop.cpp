/*
 * Records each desktop request in public lists for tests to inspect. Registering, launching and
 * accepted URLs also go to the journal. Bundle info and file reads answer from maps that tests
 * fill in beforehand.
 */
#include "tests/fakes/FakeDesktop.h"


namespace fakes {

int FakeDesktop::RegisterHelpBook(const std::string& path) {
  journal_->push_back("help register " + path);
  registered.push_back(path);
  // Always returns 0 and keeps paths in call order, repeats included.
  return 0;
}

bool FakeDesktop::OpenHelpAnchor(const std::string& anchor, const std::string& book) {
  // Not journaled and always succeeds.
  opened.push_back(book + "#" + anchor);
  return true;
}

bool FakeDesktop::OpenURL(const std::string& url) {
  // As the real backend: web addresses only.
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    refused.push_back(url);
    return false;
  }
  journal_->push_back("open " + url);
  opened.push_back(url);
  return true;
}

bool FakeDesktop::LaunchApplication(const std::string& path) {
  journal_->push_back("launch " + path);
  launched.push_back(path);
  return true;
}

std::optional<platform::Dictionary> FakeDesktop::BundleInfo(const std::string& path) {
  auto it = infos.find(path);
  if (it == infos.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> FakeDesktop::ReadFile(const std::string& path) {
  auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  return it->second;
}

}  // namespace fakes
