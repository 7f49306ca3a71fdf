/*
 * Builds a libplist tree for a Dictionary of Values by walking the tree last read from the file
 * alongside it. FromDictionaryOver starts BuildDictionary at depth 0, and Build handles each pair
 * of a Value and an old node. Matching containers are rebuilt member by member. A scalar that Same
 * finds equal becomes a copy of the old node, and anything else is built fresh by FromValue. Same
 * compares whole subtrees without building anything, and BuildArray uses it to find the entries
 * that did not change.
 */
#include "platform/plist/PlistMerge.h"

#include <plist/plist.h>

#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/plist/PlistFiles.h"
#include "platform/plist/PlistValues.h"

namespace platform::plistfiles {

namespace {

// Whether node reads as exactly value.
bool Same(const Value& value, plist_t node, int depth) {
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      // Containers at kMaxDepth or deeper never count as the same, so they are built from the
      // Value instead of being compared further.
      if (!value.IsDictionary() || depth >= kMaxDepth) return false;
      const Dictionary& dict = value.AsDictionary();
      size_t matched = 0;
      bool same = true;
      // The callback returns false at the first key that is missing from dict or holds another
      // value. matched counts keys that matched, so a dict with keys the node lacks fails the size
      // check below.
      ForEachInDictionary(node, [&](const char* key, plist_t item) {
        auto it = dict.find(key);
        same = it != dict.end() && Same(it->second, item, depth + 1);
        matched += same;
        return same;
      });
      return same && matched == dict.size();
    }
    case PLIST_ARRAY: {
      if (!value.IsArray() || depth >= kMaxDepth) return false;
      const Array& array = value.AsArray();
      size_t i = 0;
      bool same = true;
      ForEachInArray(node, [&](plist_t item) {
        // A differing item, or a position past the end of array, stops the walk. i must end equal
        // to array.size(), so the node can be neither shorter nor longer.
        same = i < array.size() && Same(array[i], item, depth + 1);
        ++i;
        return same;
      });
      return same && i == array.size();
    }
    default: {
      auto mine = ToValue(node);
      // When ToValue gives no value, the node never matches.
      return mine && *mine == value;
    }
  }
}

plist_t Build(const Value& value, plist_t old, int depth);

plist_t BuildDictionary(const Dictionary& dict, plist_t old, int depth) {
  plist_t node = plist_new_dict();
  // The file's keys first, in its order, then the new ones.
  std::unordered_set<std::string_view> placed;
  // placed holds views of dict's own keys, which outlive this call, and keeps a key from being
  // placed twice. Keys the file has but dict lacks are dropped. A key whose Build gives null is
  // left out, and because it is already placed, the loop below does not add it again.
  ForEachInDictionary(old, [&](const char* key, plist_t item) {
    auto it = dict.find(key);
    if (it != dict.end() && placed.insert(it->first).second)
      if (plist_t child = Build(it->second, item, depth + 1)) plist_dict_set_item(node, it->first.c_str(), child);
    return true;
  });
  for (const auto& [key, v] : dict)
    if (!placed.count(key))
      if (plist_t child = FromValue(v)) plist_dict_set_item(node, key.c_str(), child);
  return node;
}

// Common ends are matched first, so that an entry put in front or taken out
// keeps every other one as it was; what lies between pairs up by position.
plist_t BuildArray(const Array& array, plist_t old, int depth) {
  std::vector<plist_t> olds;
  ForEachInArray(old, [&](plist_t item) {
    olds.push_back(item);
    return true;
  });
  const size_t n = array.size(), m = olds.size();
  size_t prefix = 0, suffix = 0;
  while (prefix < n && prefix < m && Same(array[prefix], olds[prefix], depth + 1)) ++prefix;
  // suffix is bounded by what prefix left on both sides, so the two ends never overlap. Example:
  // old [a,b,c] and new [x,a,b,c] give prefix 0 and suffix 3. x is then built with no old node,
  // since 0 < m - suffix = 0 fails, and a, b, c are copies of olds[0..2].
  while (suffix < n - prefix && suffix < m - prefix && Same(array[n - 1 - suffix], olds[m - 1 - suffix], depth + 1))
    ++suffix;
  plist_t node = plist_new_array();
  for (size_t i = 0; i < n; ++i) {
    plist_t child;
    if (i < prefix)
      child = plist_copy(olds[i]);
    else if (i >= n - suffix)
      child = plist_copy(olds[m - (n - i)]);
    else
      child = Build(array[i], i < m - suffix ? olds[i] : nullptr, depth + 1);
    if (child) plist_array_append_item(node, child);
  }
  return node;
}

plist_t Build(const Value& value, plist_t old, int depth) {
  if (!old) return FromValue(value);
  const plist_type type = plist_get_node_type(old);
  if (value.IsDictionary() && type == PLIST_DICT) return BuildDictionary(value.AsDictionary(), old, depth);
  if (value.IsArray() && type == PLIST_ARRAY) return BuildArray(value.AsArray(), old, depth);
  // Containers whose type differs from old's, and scalars that read differently, are built from
  // the Value alone.
  if (!value.IsDictionary() && !value.IsArray() && Same(value, old, depth)) return plist_copy(old);
  return FromValue(value);
}

}  // namespace

plist_t FromDictionaryOver(const Dictionary& dict, plist_t old) {
  // A missing or non-dictionary old tree has nothing to keep, so the whole dictionary is built
  // fresh.
  if (!old || plist_get_node_type(old) != PLIST_DICT) return FromDictionary(dict);
  return BuildDictionary(dict, old, 0);
}

}  // namespace platform::plistfiles
