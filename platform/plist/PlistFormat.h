// The bytes of a property-list file, checked before libplist parses them:
// its parsers trust what they read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/plist/PlistFiles.h"

namespace platform::plistfiles {

bool IsBinary(std::string_view data);

// The checks of a read, on bytes read or about to be written. *why says, for
// anything but Ok, what a reader would hold against them.
ReadStatus ParseDictionary(std::string data, Tree* tree, const char** why);

uint64_t BigEndian(const unsigned char* p, size_t n);

// The 32 bytes that end a binary property list: how wide its offsets and
// references are, how many objects it holds, the top one, and where the
// offset table starts.
struct BinaryTrailer {
  static constexpr size_t kSize = 32;
  size_t offsetSize = 0, refSize = 0;
  uint64_t count = 0, top = 0, table = 0;

  // The trailer of data, when data holds one that makes sense: widths of 1 to
  // 8 bytes, at least one object, the top one among them, and the whole
  // offset table inside data.
  static std::optional<BinaryTrailer> Read(std::string_view data);
  // Where object starts in data, as its offset table says.
  uint64_t OffsetOf(std::string_view data, uint64_t object) const;
};

}  // namespace platform::plistfiles
