// Bundles, help books, launching and web addresses, recorded.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop/Desktop.h"
#include "tests/fakes/Journal.h"

namespace fakes {

class FakeDesktop : public platform::DesktopService {
 public:
  explicit FakeDesktop(Journal* journal) : journal_(journal) {}
  std::optional<std::string> MainBundlePath() override { return bundlePath; }
  std::optional<platform::Dictionary> BundleInfo(const std::string&) override { return std::nullopt; }
  int RegisterHelpBook(const std::string& bundlePath) override;
  bool OpenHelpAnchor(const std::string& anchor, const std::string& book) override;
  bool OpenURL(const std::string& url) override;
  bool LaunchApplication(const std::string& bundlePath) override;
  bool PathExists(const std::string& path) override { return existingPaths.count(path) > 0; }

  std::optional<std::string> bundlePath;
  std::set<std::string> existingPaths = {"/"};
  std::vector<std::string> registered, opened, launched;

 private:
  Journal* journal_;
};

}  // namespace fakes
