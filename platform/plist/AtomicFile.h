// Whole files read, replaced and set aside without a reader ever seeing half
// of one.
#pragma once

#include <cstddef>
#include <string>

namespace platform::plistfiles {

class FileStamp;

// Reads to the end, but no further than limit + 1 bytes: one byte more than
// the limit is enough to know the file is too big.
bool ReadAll(int fd, size_t limit, std::string* out);

// Creates dir and the folders above it that are missing (0700). False with
// errno set when one cannot be made or is no folder.
bool MakeDirs(const std::string& dir);

// Writes the text to a temporary file beside path, flushes it to disk and
// renames it over path, creating the folder when missing. On failure path is
// untouched and *error says why in one line. *written, when given, is the
// stamp of the new file. The temporary file's name carries our process id, so
// that a later write removes those a killed writer left.
bool WriteTextAtomically(const std::string& path, const std::string& text, std::string* error,
                         FileStamp* written = nullptr);

// Renames path to a name of its own beside it, never over another file:
// <path>.unparseable-<UTC time>, then -2, -3... One line on stderr says where.
bool MoveAside(const std::string& path, std::string* error);

}  // namespace platform::plistfiles
