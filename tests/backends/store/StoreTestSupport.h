// Shared by the store tests: an outside reader and writer of property lists
// (Python's plistlib, see plist_tool.py) and a home folder per test.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/plist/PlistPreferences.h"
#include "platform/plist/PlistUserDefaults.h"
#include "tests/support/TestSupport.h"

namespace storetest {

// Writes the dictionary given as Python (with nest(value, levels) and UID at
// hand) to path as format, "xml" or "binary". Fatal on failure: call it in
// ASSERT_NO_FATAL_FAILURE.
inline void WriteWithPython(const std::string& format, const std::string& path, const std::string& python) {
  testsupport::MakeDirs(path.substr(0, path.find_last_of('/')));
  int status = -1;
  std::string out = testsupport::RunCommand({PYTHON3, PLIST_TOOL, "write", format, path, python}, {}, &status);
  ASSERT_EQ(status, 0) << out;
}

// The file as plistlib reads it: "format:xml" or "format:binary", then one
// line per key, sorted, each value with its kind.
inline std::vector<std::string> DumpWithPython(const std::string& path) {
  int status = -1;
  std::string out = testsupport::RunCommand({PYTHON3, PLIST_TOOL, "dump", path}, {}, &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A home folder of its own, the window's defaults in it, and one domain.
class DomainFixture {
 public:
  explicit DomainFixture(std::string domain) : domain_(std::move(domain)) {}
  std::string Folder() const { return home.path() + "/Library/Preferences"; }
  std::string PathOf() const { return Folder() + "/" + domain_ + ".plist"; }
  // What the agent would read from the file now.
  std::optional<platform::Dictionary> OnDisk() const {
    return platform::MakePlistPreferences(home.path())->CopyPersistentDomain(domain_);
  }
  // One change made as the window makes it: read the domain, change a key, set it.
  void Change(const std::string& key, const platform::Value& value) {
    platform::Dictionary domain = defaults->PersistentDomain(domain_).value_or(platform::Dictionary{});
    domain[key] = value;
    defaults->SetPersistentDomain(domain_, domain);
  }

  testsupport::TempDir home;
  std::shared_ptr<platform::UserDefaultsService> defaults = platform::MakePlistUserDefaults(home.path());

 private:
  std::string domain_;
};

}  // namespace storetest
