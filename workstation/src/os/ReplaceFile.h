// Replacing a file whole: the new contents go to a temporary file beside the old one, which is then
// renamed over it, so that a failure at any point leaves the old file as it was.
#pragma once

#include <string>

// Reads a whole file. Returns false with the reason in error (errnoOut gets the errno) on failure.
bool ReadWholeFile(const std::string& path, std::string& contents, std::string& error, int* errnoOut = nullptr);

// Writes contents as the file at path. A link is followed to the file it names; an existing file keeps
// its mode; a path that names no regular file, or a file that may not be written, fails. Returns false
// with the reason in error.
bool ReplaceFileContents(const std::string& path, const std::string& contents, std::string& error);
