/*
 * Keeps files in memory and offers them to the engine through its table of file functions, so fuzz
 * inputs can be read and results collected without those files touching the disk. A harness loads
 * the engine once, cuts its input into parts, stores them by name and afterwards fetches what was
 * written. All handles work directly on the shared map of contents, which has no locking of its
 * own.
 */
#include "memfiles.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "ZelkEngine.h"
#include "core.h"

namespace fuzzsupport {
namespace {

// Adding entries to a map does not move existing ones, so the pointer in an open handle stays
// valid. Erasing the entry or clearing the map ends that, so close handles first.
std::map<std::string, std::string> g_files;

struct OpenFile {
  std::string name;
  std::string* bytes;
  // May lie beyond the end after a seek; reads then find nothing.
  size_t position = 0;
  bool eof = false;
  bool writing = false;
};

void* m_open(const char* name, const char* mode) {
  if (name == nullptr || mode == nullptr) return nullptr;
  // The first letter decides: 'w' creates or empties the file, any other mode needs it to exist.
  const bool write = mode[0] == 'w';
  auto it = g_files.find(name);
  if (it == g_files.end()) {
    if (!write) return nullptr;
    it = g_files.emplace(name, std::string()).first;
  }
  if (write) it->second.clear();
  return new OpenFile{name, &it->second, 0, false, write};
}
int32_t m_seek(void* h, int32_t offset, int32_t whence) {
  auto* f = static_cast<OpenFile*>(h);
  const int64_t base = whence == 2 ? int64_t(f->bytes->size()) : 0;
  // Summed in 64 bits so it cannot overflow. Offset -4 from the end of 10 bytes gives 6; a
  // negative result leaves the position as it was.
  const int64_t at = base + offset;
  if (at < 0) return -1;
  f->position = size_t(at);
  f->eof = false;
  return 0;
}
int32_t m_tell(void* h) { return int32_t(static_cast<OpenFile*>(h)->position); }
int32_t m_close(void* h) {
  delete static_cast<OpenFile*>(h);
  return 0;
}
int32_t m_eof(void* h) { return static_cast<OpenFile*>(h)->eof ? 1 : 0; }
uint32_t m_read(void* buffer, uint32_t size, uint32_t count, void* h) {
  auto* f = static_cast<OpenFile*>(h);
  const size_t want = size_t(size) * count;
  const size_t left = f->position < f->bytes->size() ? f->bytes->size() - f->position : 0;
  const size_t n = want < left ? want : left;
  if (n > 0) std::memcpy(buffer, f->bytes->data() + f->position, n);
  f->position += n;
  // Set by a short read, not by reaching the end exactly. With 2 bytes left and one 4-byte item
  // asked, both bytes are copied but 0 items are returned.
  if (n < want) f->eof = true;
  return size == 0 ? 0 : uint32_t(n / size);
}
uint32_t m_write(const void* buffer, uint32_t size, uint32_t count, void* h) {
  auto* f = static_cast<OpenFile*>(h);
  const size_t n = size_t(size) * count;
  // Writing 3 bytes at position 6 of a 4-byte file grows it to 9, with zeros at 4 and 5.
  if (f->bytes->size() < f->position + n) f->bytes->resize(f->position + n);
  std::memcpy(f->bytes->data() + f->position, buffer, n);
  f->position += n;
  return count;
}
int32_t m_remove(const char* name) { return g_files.erase(name) ? 0 : -1; }
char* m_gets(char* buffer, int32_t size, void* h) {
  auto* f = static_cast<OpenFile*>(h);
  if (size <= 0) return nullptr;
  if (f->position >= f->bytes->size()) {
    f->eof = true;
    return nullptr;
  }
  int32_t n = 0;
  // One byte is kept for the terminator, and a newline is stored before the loop ends.
  while (n < size - 1 && f->position < f->bytes->size()) {
    const char c = (*f->bytes)[f->position++];
    buffer[n++] = c;
    if (c == '\n') break;
  }
  buffer[n] = 0;
  return buffer;
}

// Filled by position: m_tell, m_close and m_eof share a signature, so swapping them would still
// compile.
const FileFunctionTable kTable = {m_open, m_seek, m_tell, m_close, m_eof, m_read, m_write, m_remove, m_gets};

}  // namespace

void load_engine_with_memory_files() {
  if (std::getenv("ZELK_RUNTIME_DIR") == nullptr) {
    // mkdtemp rewrites the template in place, so this must be a writable array.
    static char dir[] = "/tmp/zelk-fuzz-XXXXXX";
    if (mkdtemp(dir) != nullptr) setenv("ZELK_RUNTIME_DIR", dir, 1);
  }
  engine_load();
  ZELK_DL_set_external_file_handling(&kTable);
}

void set_files(const std::vector<std::pair<std::string, std::string>>& files) {
  g_files.clear();
  for (const auto& [name, bytes] : files) g_files[name] = bytes;
}

// A missing file and an empty one look the same here.
std::string written(const std::string& name) {
  const auto it = g_files.find(name);
  return it == g_files.end() ? std::string() : it->second;
}

std::vector<std::string> split_input(const uint8_t* data, size_t size, size_t parts) {
  static const std::string kSeparator = "\n====\n";
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> out;
  size_t at = 0;
  // The last part keeps any further separators, and parts not found come back empty.
  while (out.size() + 1 < parts) {
    const size_t next = text.find(kSeparator, at);
    if (next == std::string::npos) break;
    out.push_back(text.substr(at, next - at));
    at = next + kSeparator.size();
  }
  out.push_back(text.substr(at));
  out.resize(parts);
  return out;
}

}  // namespace fuzzsupport
