// Property-list files shared by the preferences and desktop backends: reading
// a file into a libplist tree, converting between trees and Values, and
// replacing a file atomically.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/core/Value.h"

typedef void* plist_t;

namespace platform::plistfiles {

enum class ReadStatus { Ok, Missing, Unparseable, Unreadable };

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

// Reads an XML or binary property list whose root is a dictionary. *tree is
// set only with ReadStatus::Ok. Only a regular file (or a symlink to one) of
// at most kMaxFileSize bytes is read, without blocking; anything else is
// Unreadable. Containers nested deeper than kMaxDepth make it Unparseable, and
// an integer beyond 64 bits reads as the text it holds, never as a number.
ReadStatus ReadDictionaryFile(const std::string& path, Tree* tree);

// The tree as a Value; dates, data and UIDs have no Value and are left out,
// and so is whatever lies deeper than kMaxDepth.
std::optional<Value> ToValue(plist_t node);
Dictionary ToDictionary(plist_t dict);
// Null for None.
plist_t FromValue(const Value& value);
plist_t FromDictionary(const Dictionary& dict);

// Writes the tree as XML to a temporary file beside path, flushes it to disk
// and renames it over path, creating the folder when missing. On failure path
// is untouched and *error says why. The temporary file's name carries our
// process id, so that a later write removes those a killed writer left.
bool WriteAtomically(const std::string& path, plist_t root, std::string* error);
// The same for any text.
bool WriteTextAtomically(const std::string& path, const std::string& text, std::string* error);

}  // namespace platform::plistfiles
