// Files the operator names or the program keeps, read and written without waiting on a FIFO and
// without following a link another user could have planted. A file is replaced whole: the new
// contents go to a temporary file beside the old one, which is then renamed over it, so that a
// failure at any point leaves the old file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads a whole regular file. Returns false with the reason in error (errnoOut gets the errno, EINVAL
// for anything but a regular file, which is not waited on) on failure.
bool ReadWholeFile(const std::string& path, std::string& contents, std::string& error, int* errnoOut = nullptr);

// Reads at most max bytes from the start of a regular file into head and gives the file's size.
// Anything but a regular file (a FIFO or a device named in its place) is not opened for reading nor
// waited on: false, as for a file that cannot be opened.
bool ReadFileHead(const std::string& path, size_t max, std::string& head, uint64_t& size);

// Follows the links at path to the path of the file itself (which need not exist yet). A link is
// followed only when it belongs to this user or to root and no other user can change its folder (the
// folder belongs to this user or root and is not writable by group or others, or it is sticky);
// otherwise, and for a loop, false with the reason in error.
bool ResolveTrustedLinks(std::string path, std::string& resolved, std::string& error);

// Writes contents as the file at path. A link is followed to the file it names by the rule of
// ResolveTrustedLinks; an existing file keeps its mode; a link that may not be followed, a path that
// names no regular file, or a file that may not be written, fails. Returns false with the reason in
// error.
bool ReplaceFileContents(const std::string& path, const std::string& contents, std::string& error);

// Appends contents to the file at path, made when missing; links as for ReplaceFileContents. Anything
// but a regular file (a FIFO, a device) fails at once. Returns false with the reason in error.
bool AppendToFile(const std::string& path, const std::string& contents, std::string& error);
