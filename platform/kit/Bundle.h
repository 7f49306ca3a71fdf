// NSBundle: a bundle folder (Contents/Info.plist, Contents/Resources/) read
// through the desktop service.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/core/Value.h"

namespace platform {

class NSBundle {
 public:
  explicit NSBundle(std::string path) : path_(std::move(path)) {}
  // The bundle whose module registered the class; null when none did.
  static std::shared_ptr<NSBundle> bundleForClass(const std::string& className);

  const std::string& bundlePath() const { return path_; }
  // Contents/Resources/<name>.<type> when it exists.
  std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const;
  // An image resource by its file name ("IconLogo.png").
  std::optional<std::string> pathForImageResource(const std::string& fileName) const;
  // The information dictionary (empty when it cannot be read).
  Dictionary localizedInfoDictionary() const;

 private:
  std::string path_;
};

// NSData dataWithContentsOfFile:, none when the file cannot be read.
std::optional<std::string> DataWithContentsOfFile(const std::string& path);

}  // namespace platform
