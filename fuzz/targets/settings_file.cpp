// A settings or .spk file of any bytes, read by TIniFile and by TInfo::Load, changed and written
// back as text.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Info.h"
#include "IniFile.h"

namespace {

// The input as a file that lives only in memory.
std::string memory_file(const uint8_t* data, size_t size) {
  static int fd = -1;
  if (fd < 0) fd = memfd_create("settings", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) return {};
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = memory_file(data, size);
  if (path.empty()) return 0;
  {
    TIniFile ini(path);
    TStringList keys;
    ini.ReadSection("Settings", keys);
    for (int i = 0; i < keys.Count(); ++i) {
      (void)ini.ReadString("Settings", keys[i], "");
      (void)ini.ReadInteger("Settings", keys[i], -1);
    }
    (void)ini.ReadBool("History", "FileName", false);
    const std::string before = ini.Text();
    ini.WriteString("Settings", "Speed", "115200");
    ini.WriteString("New Section", "Key", "a\nb");
    ini.DeleteKey("History", "FileName1");
    ini.EraseSection("Sizes");
    if (!ini.ValueExists("Settings", "Speed")) __builtin_trap();
    (void)ini.Text();
    (void)before;
  }
  TInfo info;
  TFormPositions positions;
  info.Load(path, true, &positions);
  TInfo spk;
  spk.Load(path, false);
  return 0;
}
