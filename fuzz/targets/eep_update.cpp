// The static-EEPROM merge as a whole, over the phone's uploaded image and the three files: the
// input is the current map, the new map and the dependency file, each followed by "\n====\n", then
// the image, whose first four bytes (little-endian) give the length of its static part, and, after
// one more separator, the map names' parts: the dependency file's name, the prefix and the header's
// name pattern, one a line.
#include <cstring>
#include <vector>

#include "eep_merge_step.h"
#include "eepstatic.h"
#include "memfiles.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::load_engine_with_memory_files();
  return 0;
}

namespace {

// The map file names an update builds from the DEP file's name, the prefix and the pattern.
void names(const std::string& text) {
  std::string lines[3];
  size_t at = 0;
  for (std::string& line : lines) {
    const size_t end = text.find('\n', at);
    line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  const std::string& dep = lines[0];
  const uint16_t version = eep_delta_version(dep);
  (void)eep_dep_folder(dep);
  std::string name;
  (void)eep_map_name(dep, lines[1], lines[2].c_str(), version, name);
  if (name.size() > EEP_MAX_NAME) __builtin_trap();
  (void)eep_map_name(dep, lines[1], nullptr, 0xFFFF, name);
  (void)eep_version_of_name(name.c_str());
  (void)eep_version_of_name(lines[2].c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzzsupport::split_input(data, size, 5);
  names(parts[4]);
  const std::string& raw = parts[3];
  if (raw.size() < 4) return 0;
  const auto* b = reinterpret_cast<const uint8_t*>(raw.data());
  const uint32_t used = uint32_t(b[0] | b[1] << 8 | b[2] << 16) | uint32_t(b[3]) << 24;
  // The image in a buffer of exactly its length, so that any write past it is caught.
  std::vector<uint8_t> image(b + 4, b + raw.size());
  const uint32_t length = uint32_t(image.size());
  if (image.empty() || used > length) return 0;  // the merge refuses these before it touches the image
  if (!eep_linearize(image.data(), used, length)) return 0;
  std::memset(image.data() + used, 0xFF, length - used);

  fuzzsupport::set_files({{"P_eep005.cfg", parts[0]}, {"P_eep006.cfg", parts[1]}, {"P_delta006.dep", parts[2]}});
  eep_list_create();
  eep_load_curr_cfg("P_eep005.cfg");
  eep_load_new_cfg("P_eep006.cfg");
  eep_load_dep("P_delta006.dep");
  eep_read_current(image.data(), length);
  eep_write_new(image.data(), length);
  (void)eep_write_listing("listing.csv");
  eep_list_free();
  return 0;
}
