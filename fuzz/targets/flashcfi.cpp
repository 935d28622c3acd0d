// FlashCfi.ini against the flash description a loader sent: the input is the description (up to
// 256 bytes, the rest zeros), "\n====\n", then the file's text.
#include <cstring>

#include "flashcfi.h"
#include "memfiles.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::load_engine_with_memory_files();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzzsupport::split_input(data, size, 2);
  uint8_t info[CFI_INFO_SIZE + 16];
  std::memset(info, 0, sizeof info);
  std::memcpy(info, parts[0].data(), parts[0].size() < CFI_INFO_SIZE ? parts[0].size() : CFI_INFO_SIZE);
  std::memset(info + CFI_INFO_SIZE, 0x5A, 16);
  fuzzsupport::set_files({{"FlashCfi.ini", parts[1]}});
  (void)cfi_read_ini("FlashCfi.ini", info);
  for (size_t i = CFI_INFO_SIZE; i < sizeof info; ++i)
    if (info[i] != 0x5A) __builtin_trap();  // written past the description
  // Every line's value as the reader parses it.
  const std::string& text = parts[1];
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    (void)cfi_key_index(line.c_str());
    const size_t eq = line.find('=');
    (void)cfi_parse_value(line.c_str() + (eq == std::string::npos ? 0 : eq + 1));
    at = end + 1;
  }
  return 0;
}
