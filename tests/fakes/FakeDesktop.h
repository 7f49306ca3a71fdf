// Bundles, help books, launching and web addresses, recorded.
#pragma once

#include <map>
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
  // Empty by default, so MainBundlePath returns nullopt until a test sets it.
  std::optional<std::string> MainBundlePath() override { return bundlePath; }
  std::optional<platform::Dictionary> BundleInfo(const std::string& path) override;
  int RegisterHelpBook(const std::string& bundlePath) override;
  bool OpenHelpAnchor(const std::string& anchor, const std::string& book) override;
  bool OpenURL(const std::string& url) override;
  bool LaunchApplication(const std::string& bundlePath) override;
  // A path in files counts as existing without also being listed in existingPaths.
  bool PathExists(const std::string& path) override { return existingPaths.count(path) || files.count(path); }
  std::optional<std::string> ReadFile(const std::string& path) override;

  std::optional<std::string> bundlePath;
  // Only the root exists unless a test adds paths or files.
  std::set<std::string> existingPaths = {"/"};
  std::map<std::string, platform::Dictionary> infos;  // bundle path -> Info.plist
  std::map<std::string, std::string> files;           // path -> contents (exist too)
  // opened holds both URLs and help anchors; anchors are stored as "book#anchor".
  std::vector<std::string> registered, opened, launched, refused;

 private:
  Journal* journal_;
};

}  // namespace fakes
