// Whole files read, replaced and set aside without a reader ever seeing half
// of one. Links are followed as a read follows them: the file replaced is the
// link's target, in its own folder, and the link stays.
#pragma once

#include <cstddef>
#include <string>

namespace platform::plistfiles {

class FileStamp;

// Reads a regular file to its end, but no further than limit + 1 bytes: one
// byte more than the limit is enough to know the file is too big.
bool ReadAll(int fd, size_t limit, std::string* out);

// Creates dir and the folders above it that are missing (0700). False with
// errno set when one cannot be made or is no folder.
bool MakeDirs(const std::string& dir);

// Where a read of path lands: path with every symbolic link at its end
// followed, relative ones from the link's folder; the target of a dangling
// link; path itself for a link loop.
std::string LinkTarget(const std::string& path);

// Writes the text to a temporary file beside path's target, flushes it to
// disk (unless !durable) and renames it over the target, which keeps the mode,
// owner and group it had, as far as this process may set them. The folder is
// created when missing, unless path is a link. On failure the target is
// untouched and *error says why in one line, naming path. *written, when
// given, is the stamp of the new file. The temporary file's name carries our
// process id, so that a later write removes those a killed writer left.
bool WriteTextAtomically(const std::string& path, const std::string& text, std::string* error,
                         FileStamp* written = nullptr, bool durable = true);

// Renames path to a name of its own beside it, never over another file:
// <path>.unparseable-<UTC time>, then -2, -3... *aside is where it went.
bool MoveAside(const std::string& path, std::string* aside, std::string* error);

}  // namespace platform::plistfiles
