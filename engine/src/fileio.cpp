// File access over the host's FileFunctionTable or stdio, read afresh on every call. A null handle
// is no file: it never reaches the host's functions or stdio.
#include "fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core.h"
#include "fileio_test_hooks.h"

FileTestHooks FileTest;

namespace {

// What the last failed operation of this thread was, for file_failure_text: its kind and, for a
// failure of the system, the errno that failing call set (0 when it set none, as a host's file
// functions never do), taken at once so that no later call can change it.
enum class Failure { None, Os, Missing, NotRegular, EndOfFile };
thread_local Failure g_failure = Failure::None;
thread_local int g_failure_errno = 0;
thread_local const char* g_failure_operation = "";
// Backs the pointer that file_failure_text returns; a later call on the same thread may overwrite
// it.
thread_local std::string g_failure_text;

void set_failure(Failure failure, const char* operation, int error = 0) {
  g_failure = failure;
  g_failure_operation = operation;
  g_failure_errno = error;
}

// Opens without blocking (a FIFO or a device named as a file would wait for a peer under the engine's
// lock), and only a regular file; the stream then reads and writes as usual.
FILE* open_regular(const char* name, bool write_new) {
  if (write_new && ::unlink(name) != 0 && errno != ENOENT) {
    set_failure(Failure::Os, "remove error", errno);
    return nullptr;
  }
  if (write_new)
    if (auto probe = FileTest.AfterRemoveProbe.load()) probe(name);
  // A file written anew is made here: anything that took the name since the removal (a link put
  // there) makes the open fail rather than be followed.
  const int flags = write_new ? O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW : O_RDONLY;
  const int fd = ::open(name, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    set_failure(error == ENOENT || error == ENOTDIR ? Failure::Missing : Failure::Os, "open error", error);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    set_failure(Failure::NotRegular, "open error");
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = ::fdopen(fd, write_new ? "wb" : "rb");
  if (!f) {
    set_failure(Failure::Os, "open error", errno);
    ::close(fd);
  }
  return f;
}

const FileFunctionTable* host_table() {
  EngineState* e = Engine;
  return e ? e->FileFunctions.load() : nullptr;
}

// A handle carries no mark of who opened it, so the same table, or none, must be in force from
// file_open to file_close.
FILE* stream(FileHandle handle) { return static_cast<FILE*>(handle); }

}  // namespace

bool file_exists(const char* name) {
  if (!name) return false;
  if (const FileFunctionTable* t = host_table()) {
    // A host file is probed by opening it, so without a close function the handle would leak; the
    // answer is then false.
    if (!t->fileOpen || !t->fileClose) return false;
    void* h = t->fileOpen(name, "rb");
    if (!h) return false;
    t->fileClose(h);
    return true;
  }
  struct stat st {};
  return ::stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

FileHandle file_open(const char* name, uint8_t mode) {
  set_failure(Failure::Missing, "open error");
  if (!name) return nullptr;
  const bool write_new = mode == FILE_MODE_WRITE_NEW;
  if (const FileFunctionTable* t = host_table()) {
    if (!t->fileOpen) return nullptr;
    if (write_new) {
      if (file_exists(name) && t->fileRemove) t->fileRemove(name);
      return t->fileOpen(name, "wb");
    }
    return t->fileOpen(name, "rb");
  }
  return open_regular(name, write_new);
}

bool file_open_missing() { return g_failure == Failure::Missing; }

uint8_t file_close(FileHandle handle) {
  if (!handle) return FILE_READ_FAILED;
  if (const FileFunctionTable* t = host_table()) {
    if (t->fileClose && t->fileClose(handle) == 0) return FILE_OK;
    set_failure(Failure::Os, "close error");
    return FILE_READ_FAILED;
  }
  errno = 0;
  if (std::fclose(stream(handle)) == 0) return FILE_OK;
  set_failure(Failure::Os, "close error", errno);
  return FILE_READ_FAILED;
}

uint8_t file_read(FileHandle handle, void* buffer, uint32_t count) {
  if (!handle) return count == 0 ? FILE_OK : FILE_READ_FAILED;
  uint32_t got = 0;
  bool at_end = false;
  // errno is cleared first, so that a failed read is never reported with the cause of some earlier
  // failure.
  errno = 0;
  if (const FileFunctionTable* t = host_table()) {
    if (t->fileRead) got = t->fileRead(buffer, 1, count, handle);
    at_end = got != count && t->fileEof && t->fileEof(handle) != 0;
  } else {
    got = static_cast<uint32_t>(std::fread(buffer, 1, count, stream(handle)));
    at_end = got != count && !std::ferror(stream(handle));
  }
  if (got == count) return FILE_OK;
  set_failure(at_end ? Failure::EndOfFile : Failure::Os, "read error", at_end || host_table() ? 0 : errno);
  return FILE_READ_FAILED;
}

uint8_t file_write(FileHandle handle, const void* buffer, uint32_t count) {
  if (!handle) return count == 0 ? FILE_OK : FILE_WRITE_FAILED;
  uint32_t put = 0;
  errno = 0;
  if (const FileFunctionTable* t = host_table()) {
    if (t->fileWrite) put = t->fileWrite(buffer, 1, count, handle);
  } else {
    put = static_cast<uint32_t>(std::fwrite(buffer, 1, count, stream(handle)));
  }
  if (put == count) return FILE_OK;
  set_failure(Failure::Os, "write error", host_table() ? 0 : errno);
  return FILE_WRITE_FAILED;
}

uint8_t file_seek(FileHandle handle, uint32_t position) {
  if (!handle) return FILE_READ_FAILED;
  if (const FileFunctionTable* t = host_table()) {
    if (t->fileSeek && t->fileSeek(handle, static_cast<int32_t>(position), SEEK_SET) == 0) return FILE_OK;
    set_failure(Failure::Os, "seek error");
    return FILE_READ_FAILED;
  }
  errno = 0;
  if (fseeko(stream(handle), static_cast<off_t>(position), SEEK_SET) == 0) return FILE_OK;
  set_failure(Failure::Os, "seek error", errno);
  return FILE_READ_FAILED;
}

uint32_t file_tell(FileHandle handle) {
  if (!handle) return 0;
  if (const FileFunctionTable* t = host_table()) {
    if (!t->fileTell) return 0;
    const int32_t pos = t->fileTell(handle);
    return pos < 0 ? 0 : static_cast<uint32_t>(pos);
  }
  const off_t pos = ftello(stream(handle));
  // A position beyond 32 bits gives 0 rather than a wrapped number.
  return pos < 0 || pos > static_cast<off_t>(0xFFFFFFFFu) ? 0 : static_cast<uint32_t>(pos);
}

uint32_t file_size(FileHandle handle) {
  if (!handle) return 0;
  if (const FileFunctionTable* t = host_table()) {
    if (!t->fileTell || !t->fileSeek) return 0;
    const int32_t here = t->fileTell(handle);
    if (t->fileSeek(handle, 0, SEEK_END) != 0) return 0;
    const int32_t end = t->fileTell(handle);
    // The measuring moved the file to its end; this puts it back, or at the start when the old
    // position was unknown.
    t->fileSeek(handle, here < 0 ? 0 : here, SEEK_SET);
    return end < 0 ? 0 : static_cast<uint32_t>(end);
  }
  FILE* f = stream(handle);
  const off_t here = ftello(f);
  // A stream that cannot tell its position is not moved, since it could not be put back.
  if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return 0;
  const off_t end = ftello(f);
  fseeko(f, here, SEEK_SET);
  return end < 0 || end > static_cast<off_t>(0xFFFFFFFFu) ? 0 : static_cast<uint32_t>(end);
}

bool file_eof(FileHandle handle) {
  if (!handle) return true;
  // Without an end test a host file counts as ended, so loops that wait for the end stop.
  if (const FileFunctionTable* t = host_table()) return !t->fileEof || t->fileEof(handle) != 0;
  return std::feof(stream(handle)) != 0;
}

bool file_gets(FileHandle handle, char* buffer, uint32_t size) {
  if (!handle || !buffer || size == 0) return false;
  buffer[0] = 0;
  // stdio marks the end only once a read runs into it. After a last line "a\n" this test still
  // passes, and one call returns true with an empty line before the next returns false.
  if (file_eof(handle)) return false;
  const int32_t room = size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(size);
  const char* line = nullptr;
  if (const FileFunctionTable* t = host_table()) {
    if (t->fileGets) line = t->fileGets(buffer, room, handle);
  } else {
    line = std::fgets(buffer, room, stream(handle));
  }
  // A failed read leaves an empty line rather than whatever the read left in the buffer.
  if (!line) buffer[0] = 0;
  // Bounds the strlen below even if the host's function left the text unterminated.
  buffer[size - 1] = 0;
  const size_t len = std::strlen(buffer);
  if (len > 0 && (buffer[len - 1] == '\n' || buffer[len - 1] == '\r')) buffer[len - 1] = 0;
  return true;
}

void file_write_string(FileHandle handle, const char* text) {
  // The write's result is dropped; callers that must know use file_write.
  if (handle && text && *text) file_write(handle, text, static_cast<uint32_t>(std::strlen(text)));
}

const char* file_extension(const char* path) {
  if (!path) return "";
  // The result points into path: "a.tar.gz" gives ".gz", dot included.
  const char* dot = std::strrchr(path, '.');
  return dot ? dot : path;
}

const char* file_error_text() {
  // errno is not known to describe a failure inside the host's functions.
  if (host_table()) return "";
  return std::strerror(errno);
}

const char* file_failure_text(const char* name) {
  const char* cause = g_failure == Failure::EndOfFile    ? "end of file"
                      : g_failure == Failure::NotRegular ? "not a regular file"
                      : g_failure_errno != 0             ? std::strerror(g_failure_errno)
                                                         : g_failure_operation;
  g_failure_text = std::string(name ? name : "");
  if (cause[0] != 0) g_failure_text += std::string(": ") + cause;
  return g_failure_text.c_str();
}
