// Shared by the store tests: an outside reader and writer of property lists
// (Python's plistlib, see plist_tool.py) and a home folder per test.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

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

}  // namespace storetest
