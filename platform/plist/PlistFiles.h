// Property-list files shared by the preferences and desktop backends: reading
// a file into a libplist tree and writing a tree over a file.
#pragma once

#include <cstddef>
#include <string>

#include "platform/plist/FileStamp.h"

typedef void* plist_t;

namespace platform::plistfiles {

// Unreadable: no regular file, or too large; Unparseable: bytes that do not
// parse or nest too deep. Failed: a passing error (out of descriptors or
// memory, I/O, permission) that says nothing about the file; errno tells.
enum class ReadStatus { Ok, Missing, Unparseable, Unreadable, Failed };

// A rewrite keeps the file's own format: a binary list can hold in 1 MiB what
// would take several as XML.
enum class Format { Xml, Binary };

// A domain is a file name inside the preferences folder, never a path.
bool ValidDomainName(const std::string& domain);

// What a property-list file may hold before we give up on it. A domain of
// ours is a couple of kilobytes and two levels deep; anything near these
// limits was not written by a preferences writer.
inline constexpr size_t kMaxFileSize = 1 << 20;
inline constexpr int kMaxDepth = 64;

// Owns a libplist tree.
class Tree {
 public:
  Tree() = default;
  explicit Tree(plist_t node) : node_(node) {}
  ~Tree();
  Tree(Tree&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
  Tree& operator=(Tree&& other) noexcept;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  plist_t get() const { return node_; }

 private:
  plist_t node_ = nullptr;
};

// What a read found besides the tree.
struct FileInfo {
  Format format = Format::Xml;  // Xml when the file is missing
  FileStamp stamp;              // of the version read, taken before its bytes
};

// The bytes of a regular file (or a symlink to one) of at most kMaxFileSize
// bytes, read without blocking; anything else is Unreadable. *stamp is of the
// version read, hashed. Ok, Missing, Unreadable or Failed.
ReadStatus ReadFileBytes(const std::string& path, std::string* bytes, FileStamp* stamp);

// Bytes read as a property list whose root is a dictionary: Ok or
// Unparseable (containers nested deeper than kMaxDepth too). An integer
// beyond the signed 64-bit range reads as the text it holds, in XML, or in
// binary when it fits 64 bits unsigned; a wider binary one reads as no value.
ReadStatus ParseDictionaryBytes(std::string bytes, Tree* tree, Format* format);

// Both: *tree is set only with ReadStatus::Ok; *info, when given, with every
// status.
ReadStatus ReadDictionaryFile(const std::string& path, Tree* tree, FileInfo* info = nullptr);

// The tree as the bytes of a file in format, first read back by the rules of
// ReadDictionaryFile: what would not read back (too big, too deep, text the
// parser refuses) is refused, with *error saying why in one line.
bool Serialize(const std::string& path, plist_t root, Format format, std::string* bytes, std::string* error);

}  // namespace platform::plistfiles
