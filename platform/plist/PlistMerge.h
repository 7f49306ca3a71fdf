// Writing Values over a tree as read, so that what a Value cannot hold stays
// as the file had it.
#pragma once

#include "platform/core/Value.h"

typedef void* plist_t;

namespace platform::plistfiles {

// Like FromDictionary, but every part that holds the same value as the
// matching part of old (a tree as read, or null) is old's node, copied: what a
// Value cannot tell apart (a date's fraction below a microsecond, an unsigned
// integer, the order of a dictionary's keys) stays as the file had it.
plist_t FromDictionaryOver(const Dictionary& dict, plist_t old);

}  // namespace platform::plistfiles
