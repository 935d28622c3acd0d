// File access: every file the engine touches goes through here, to the host's FileFunctionTable when
// one is installed, else to the standard library's streams.
#pragma once

#include <cstdint>

using FileHandle = void*;  // the host's handle or a stdio stream; null = no file

// Open modes.
constexpr uint8_t FILE_MODE_READ = 0;       // "rb"
constexpr uint8_t FILE_MODE_WRITE_NEW = 3;  // an existing file is removed first, then "wb"

// Results of the operations that return one.
constexpr uint8_t FILE_OK = 0;
constexpr uint8_t FILE_WRITE_FAILED = 4;
constexpr uint8_t FILE_READ_FAILED = 5;  // read, seek or close

// Neither blocks: a name that is no regular file (a FIFO, a device, a folder) is no file here.
bool file_exists(const char* name);
FileHandle file_open(const char* name, uint8_t mode);
// After a failed file_open: true when the file is not there (or the host's open refused it).
bool file_open_missing();
uint8_t file_close(FileHandle handle);
uint8_t file_read(FileHandle handle, void* buffer, uint32_t count);          // 0 when exactly count bytes came
uint8_t file_write(FileHandle handle, const void* buffer, uint32_t count);   // 0 when exactly count bytes went
uint8_t file_seek(FileHandle handle, uint32_t position);                     // from the start
uint32_t file_tell(FileHandle handle);                                       // 0 when unavailable
uint32_t file_size(FileHandle handle);                                       // 0 when unavailable; keeps the position
bool file_eof(FileHandle handle);
// Reads one line without its last line feed or carriage return; the empty text at the end of the
// file and after a failed read. False (buffer untouched) for a null handle or buffer or size 0, and
// false with the empty text at the end of the file.
bool file_gets(FileHandle handle, char* buffer, uint32_t size);
void file_write_string(FileHandle handle, const char* text);
// The path from its last "." on; the whole path when it holds none.
const char* file_extension(const char* path);
// The text of the last file error; always "" with a host table.
const char* file_error_text();
// The text for "File Error: %s" after a failed open, read, seek, write or close of the file `name`,
// on this thread: the name, ": ", and the cause of that failure: "end of file" after a read that
// came up short without an error, "not a regular file" after an open refused for that, else the
// system's text for the errno the failing call set, or, where it set none (a host's file
// functions), "open error", "read error", "seek error", "write error" or "close error".
const char* file_failure_text(const char* name);
