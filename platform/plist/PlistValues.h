// libplist trees as Values and back.
#pragma once

#include <plist/plist.h>

#include <cstdlib>
#include <optional>

#include "platform/core/Value.h"

namespace platform::plistfiles {

// The tree as a Value: every kind, to kMaxDepth levels. Left out: dates that
// are no number or lie beyond a few million years, and what lies deeper.
std::optional<Value> ToValue(plist_t node);
Dictionary ToDictionary(plist_t dict);
// Null for None.
plist_t FromValue(const Value& value);
plist_t FromDictionary(const Dictionary& dict);

// Dictionaries and arrays walked with libplist's iterators: its
// plist_array_get_item and plist_dict_get_item walk a parsed container from
// its start on every call. visit returns false to stop.
template <typename F>
void ForEachInDictionary(plist_t dict, F&& visit) {
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  if (!it) return;
  while (true) {
    char* key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(dict, it, &key, &item);
    bool more = item && key && visit(static_cast<const char*>(key), item);
    free(key);
    if (!more) break;
  }
  free(it);
}

template <typename F>
void ForEachInArray(plist_t array, F&& visit) {
  plist_array_iter it = nullptr;
  plist_array_new_iter(array, &it);
  if (!it) return;
  while (true) {
    plist_t item = nullptr;
    plist_array_next_item(array, it, &item);
    if (!item || !visit(item)) break;
  }
  free(it);
}

}  // namespace platform::plistfiles
