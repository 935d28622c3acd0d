// The merge step of the static-EEPROM update: the versions, the map file names, the checks of what
// the phone's image and the reference header say, the linearization and the merge of the items.
#include "eep_merge_step.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "core.h"
#include "eepstatic.h"
#include "fileio.h"
#include "messages.h"
#include "prgheader.h"

namespace {

constexpr uint32_t E_FILE_NOT_FOUND = 61;
constexpr uint32_t E_NO_MEMORY = 76;
constexpr uint32_t E_LINEARIZE = 80;
constexpr uint32_t I_READING = 82;
constexpr uint32_t I_WRITING = 83;
constexpr uint32_t kMaxWidth = 32;

size_t last_separator(const std::string& path) { return path.find_last_of("/\\"); }

std::string base_name(const std::string& path) {
  const size_t sep = last_separator(path);
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

template <typename... Args>
void fail(DownloadChannel* r, uint32_t index, const Args&... args) {
  dl_fail(r, msg_format(MSG_KIND_ERROR, index, args...));
}

// A detail line of the merge; false when its callback stopped the job.
template <typename... Args>
[[nodiscard]] bool detail(const DownloadChannel* r, uint32_t index, const Args&... args) {
  status_report(r->channel, DL_STATUS_DETAIL, msg_format(MSG_KIND_INFO, index, args...));
  return !dl_step_stopped();
}

// The version as one conversion prints it.
std::string convert(uint16_t version, char conversion, bool zero, bool left, uint32_t width) {
  char digits[16];
  std::snprintf(digits, sizeof digits, conversion == 'x' ? "%x" : conversion == 'X' ? "%X" : "%u", unsigned(version));
  std::string text = digits;
  if (text.size() < width) {
    const size_t pad = width - text.size();
    if (left) text.append(pad, ' ');
    else text.insert(0, pad, zero ? '0' : ' ');
  }
  return text;
}

// The tail with the version in its one conversion; false when it has none, another or two.
bool format_tail(const std::string& tail, uint16_t version, std::string& out) {
  out.clear();
  int conversions = 0;
  for (size_t i = 0; i < tail.size(); ++i) {
    if (tail[i] != '%') {
      out += tail[i];
      continue;
    }
    if (++i < tail.size() && tail[i] == '%') {
      out += '%';
      continue;
    }
    bool zero = false, left = false;
    for (; i < tail.size() && (tail[i] == '0' || tail[i] == '-'); ++i) (tail[i] == '0' ? zero : left) = true;
    uint32_t width = 0;
    for (; i < tail.size() && tail[i] >= '0' && tail[i] <= '9'; ++i) {
      width = width * 10 + uint32_t(tail[i] - '0');
      if (width > kMaxWidth) return false;
    }
    if (i >= tail.size() || !std::strchr("diuxX", tail[i])) return false;
    if (++conversions > 1) return false;
    out += convert(version, tail[i], zero, left, width);
  }
  return conversions == 1;
}

}  // namespace

std::string eep_dep_folder(const std::string& dep_file) {
  const size_t sep = last_separator(dep_file);
  return sep == std::string::npos ? std::string() : dep_file.substr(0, sep + 1);
}

uint16_t eep_delta_version(const std::string& dep_file) {
  const std::string name = base_name(dep_file);
  const size_t at = name.find("delta");
  if (at == std::string::npos) return 0;
  uint32_t v = 0;
  for (size_t i = at + 5; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i)
    v = (v * 10 + uint32_t(name[i] - '0')) & 0xFFFFu;
  return uint16_t(v);
}

bool eep_map_name(const std::string& dep_file, const std::string& prefix, const char* pattern, uint16_t version,
                  std::string& name) {
  std::string folder = eep_dep_folder(dep_file);
  if (!folder.empty()) folder.back() = '/';
  const char* underscore = pattern ? std::strchr(pattern, '_') : nullptr;
  const std::string tail = underscore ? underscore : "";
  std::string formatted;
  const bool ok = format_tail(tail, version, formatted);
  name = folder + prefix + (ok ? formatted : tail);
  if (name.size() > EEP_MAX_NAME) {
    name.resize(EEP_MAX_NAME);
    return false;
  }
  return ok;
}

void eep_merge_step(DownloadChannel* r) {
  const PrgHeader& h = r->job_header;
  uint8_t* image = r->memory_buffer;
  const uint32_t length = r->length;
  const uint32_t used = h.LoadRegions[0].UsedLength;

  // Every offset and length below comes from the phone's image or the reference file's header.
  const uint64_t version_at = uint64_t(h.EepVersionAddr) - h.EepStart;
  if (h.EepVersionAddr < h.EepStart || version_at + 2 > length) {
    fail(r, E_LINEARIZE);
    return;
  }
  r->current_eep_version = uint16_t(image[version_at] | image[version_at + 1] << 8);
  if (r->new_eep_version == 0) r->new_eep_version = eep_delta_version(r->dep_file_name);

  char pattern[sizeof h.CfgNamePattern + 1];
  prg_cfg_name_pattern(&h, pattern);
  std::string curr_cfg, new_cfg;
  const bool curr_ok = eep_map_name(r->dep_file_name, r->prefix, pattern, r->current_eep_version, curr_cfg);
  const bool new_ok = eep_map_name(r->dep_file_name, r->prefix, pattern, r->new_eep_version, new_cfg);
  for (const auto& [ok, name] : {std::pair{curr_ok, &curr_cfg}, std::pair{new_ok, &new_cfg}}) {
    if (!ok || !file_exists(name->c_str())) {
      fail(r, E_FILE_NOT_FOUND, name->c_str());
      return;
    }
  }
  // A callback that stops the job on one of these lines frees the image: the step ends at once.
  if (!detail(r, I_READING, curr_cfg.c_str()) || !detail(r, I_WRITING, new_cfg.c_str())) return;

  if (used > length) {
    fail(r, E_NO_MEMORY);  // the static part would reach past the image into other memory
    return;
  }
  // A reference file whose data would not fit the EEPROM area does not describe this phone's.
  if (h.DataLength > length || !eep_linearize(image, used, length)) {
    fail(r, E_LINEARIZE);
    return;
  }
  // The log area is erased whole, whatever length of data the reference file carries: a record of
  // the old layout left there would be replayed over the new one.
  std::memset(image + used, 0xFF, length - used);

  eep_list_create();
  eep_load_curr_cfg(curr_cfg.c_str());
  eep_load_new_cfg(new_cfg.c_str());
  eep_load_dep(r->dep_file_name.c_str());
  eep_read_current(image, length);
  eep_write_new(image, length);
  eep_list_free();

  // The download covers the whole EEPROM area, the erased log included: a record of the old log left
  // on the phone names addresses of the old map and would be replayed over the new layout.
  r->process_flags &= ~uint32_t(PF_REGIONS);
  r->region_checksum = 0;
  r->host_checksum = 0;
  r->state = DS_JOB_START;
}
