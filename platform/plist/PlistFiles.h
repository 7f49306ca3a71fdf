// Property-list files shared by the preferences and desktop backends: reading
// a file into a libplist tree, converting between trees and Values, and
// replacing a file atomically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/Value.h"

typedef void* plist_t;

namespace platform::plistfiles {

enum class ReadStatus { Ok, Missing, Unparseable, Unreadable };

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

// One version of a file: device, inode, size, modification and change times,
// and a hash of its bytes when they were at hand. Only compared, never read as
// a time: a file dated ahead of the clock is just another version.
class FileStamp {
 public:
  // Two stamps of one version. The hashes count only when both have one.
  bool SameVersion(const FileStamp& other) const;
  bool Exists() const { return exists_; }

 private:
  friend struct StampAccess;  // filled in PlistFiles.cpp only
  bool exists_ = false;
  uint64_t device_ = 0, inode_ = 0;
  int64_t size_ = 0, modifiedSec_ = 0, modifiedNsec_ = 0, changedSec_ = 0, changedNsec_ = 0;
  bool hashed_ = false;
  uint64_t hash_ = 0;
};

// The stamp of what is at path now (a missing file has one too).
FileStamp StampOf(const std::string& path);

// What a read found besides the tree.
struct FileInfo {
  Format format = Format::Xml;  // Xml when the file is missing
  FileStamp stamp;              // of the version read, taken before its bytes
};

// Reads an XML or binary property list whose root is a dictionary. *tree is
// set only with ReadStatus::Ok; *info, when given, with every status. Only a
// regular file (or a symlink to one) of at most kMaxFileSize bytes is read,
// without blocking; anything else is Unreadable. Containers nested deeper than
// kMaxDepth make it Unparseable. An integer beyond the signed 64-bit range
// reads as the text it holds, in XML, or in binary when it fits 64 bits
// unsigned; a wider binary one reads as no value.
ReadStatus ReadDictionaryFile(const std::string& path, Tree* tree, FileInfo* info = nullptr);

// The tree as a Value: every kind, to kMaxDepth levels. Left out: dates that
// are no number or lie beyond a few million years, and what lies deeper.
std::optional<Value> ToValue(plist_t node);
Dictionary ToDictionary(plist_t dict);
// Null for None.
plist_t FromValue(const Value& value);
plist_t FromDictionary(const Dictionary& dict);
// Like FromDictionary, but every part that holds the same value as the
// matching part of old (a tree as read, or null) is old's node, copied: what a
// Value cannot tell apart (a date's fraction below a microsecond, an unsigned
// integer, the order of a dictionary's keys) stays as the file had it.
plist_t FromDictionaryOver(const Dictionary& dict, plist_t old);

// The tree as the bytes of a file in format, first read back by the rules of
// ReadDictionaryFile: what would not read back (too big, too deep, text the
// parser refuses) is refused, with *error saying why in one line.
bool Serialize(const std::string& path, plist_t root, Format format, std::string* bytes, std::string* error);

// Writes the text to a temporary file beside path, flushes it to disk and
// renames it over path, creating the folder when missing. On failure path is
// untouched and *error says why in one line. *written, when given, is the
// stamp of the new file. The temporary file's name carries our process id, so
// that a later write removes those a killed writer left.
bool WriteTextAtomically(const std::string& path, const std::string& text, std::string* error,
                         FileStamp* written = nullptr);
// Serialize, then WriteTextAtomically.
bool WriteAtomically(const std::string& path, plist_t root, Format format, std::string* error,
                     FileStamp* written = nullptr);

}  // namespace platform::plistfiles
