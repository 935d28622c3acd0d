// Job states: the download, erase, upload and update jobs as steps of the state machine. A download
// walks its parts and regions (security pack, erases, address, data, checksums, verify), an erase
// walks the same path without data, an upload reads an area into a file or memory.
#include <cstring>

#include "bootmgr.h"
#include "channel.h"
#include "core.h"
#include "eep_merge_step.h"
#include "eepbackup.h"
#include "fileio.h"
#include "messages.h"
#include "packet.h"
#include "statemachine.h"
#include "transfer.h"

namespace {

// ErrorTexts and InfoTexts of the job states.
constexpr uint32_t E_FILE_NOT_FOUND = 61;
constexpr uint32_t E_FILE_ERROR = 62;
constexpr uint32_t E_SEND = 65;
constexpr uint32_t E_VERIFY = 66;
constexpr uint32_t E_CONFIRM = 67;
constexpr uint32_t E_LOAD_ADDRESS = 69;
constexpr uint32_t E_CHECKSUM = 71;
constexpr uint32_t E_SPLIT_ID = 72;
constexpr uint32_t E_EEP_SIZE = 76;
constexpr uint32_t E_STARTUP_ADDRESS = 77;
constexpr uint32_t E_WRITE_FILE = 106;
constexpr uint32_t I_PREERASE = 61;
constexpr uint32_t I_SENDING_DATA = 62;
constexpr uint32_t I_RECEIVING_DATA = 63;
constexpr uint32_t I_CHECKSUM_OK = 64;
constexpr uint32_t I_SEC_PACK = 65;
constexpr uint32_t I_END_PACK = 66;
constexpr uint32_t I_VERIFY_OK = 68;
constexpr uint32_t I_UPLOAD_OK = 69;
constexpr uint32_t I_DYNAMIC_PART = 70;
constexpr uint32_t I_STATIC_PART = 71;
constexpr uint32_t I_WHOLE_AREA = 72;
constexpr uint32_t I_SPLIT_ID_PASS = 73;
constexpr uint32_t I_LOAD_REGION = 74;
constexpr uint32_t I_ERASE_DYN_EEP = 75;
constexpr uint32_t I_SKIP_SECURE_LOADER = 76;
constexpr uint32_t I_ERASE_ALL = 93;

// Answer lengths.
constexpr uint32_t kAddressAnswer = 6;
constexpr uint32_t kSplitIdLength = 4;
constexpr uint32_t kSecPackAnswer = 2;
constexpr uint32_t kEraseStartAnswer = 2;
constexpr uint32_t kEraseCheckAnswer = 6;
constexpr uint32_t kWriteAnswer = 6;
constexpr uint32_t kSecEndShort = 2;
constexpr uint32_t kSecEndFast = 4;

constexpr uint32_t kSecPackLength = 2048;
constexpr uint32_t kSecPackRegion0 = 1920;  // where LoadRegions[0] lies in the security pack
constexpr uint32_t kMaxEepLength = DL_PAYLOAD_SIZE;
constexpr uint32_t kDynamicRegionFlag = 0x10;
constexpr uint32_t kBootModeCc = 0xCC;

// What a job keeps beside its record while it runs: the small payloads of its commands (the payload
// area holds an EEPROM job's image the whole job long), the NAND copy of the security pack, and the
// checksums and erase of the region in hand.
struct JobScratch {
  uint8_t command[16];
  uint8_t sec_pack[kSecPackLength];
  uint32_t erase_length;   // the bytes of the pre-erase in progress
  bool erase_sent;         // the region's pre-erase went out
  bool eep_image_ready;    // the EEPROM image is read and patched (once per job)
  bool host_kept;          // kept_host holds the region's transfer checksum
  uint16_t kept_host;
};
JobScratch g_scratch[MAX_CHANNEL + 1];

JobScratch& scratch(const DownloadChannel* r) { return g_scratch[r->channel <= MAX_CHANNEL ? r->channel : 0]; }

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put_le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A line of the stepping job; false when its callback stopped the job: the step returns at once.
template <typename... Args>
[[nodiscard]] bool detail(const DownloadChannel* r, uint32_t index, const Args&... args) {
  status_report(r->channel, DL_STATUS_DETAIL, msg_format(MSG_KIND_INFO, index, args...));
  return !dl_step_stopped();
}

template <typename... Args>
[[nodiscard]] bool message(const DownloadChannel* r, uint32_t index, const Args&... args) {
  status_report(r->channel, DL_STATUS_MESSAGE, msg_format(MSG_KIND_INFO, index, args...));
  return !dl_step_stopped();
}

template <typename... Args>
void fail(DownloadChannel* r, uint32_t index, const Args&... args) {
  dl_fail(r, msg_format(MSG_KIND_ERROR, index, args...));
}

bool has(const DownloadChannel* r, uint32_t flag) { return (r->process_flags & flag) != 0; }
bool nand(const DownloadChannel* r) { return r->boot_header.NandFlash != 0; }
bool fast_checksum(const DownloadChannel* r) {
  const uint8_t* caps = channel_capabilities(r->channel);
  return caps != nullptr && caps[2] == 1;
}

// A request whose payload is one of the job's small commands.
bool command(DownloadChannel* r, uint16_t code, uint32_t length, uint32_t answer, uint8_t next) {
  return dl_request(r, code, scratch(r).command, length, answer, next);
}
bool zero_word_request(DownloadChannel* r, uint16_t code, uint32_t answer, uint8_t next) {
  put_le16(scratch(r).command, 0);
  return command(r, code, 2, answer, next);
}
bool address_request(DownloadChannel* r, uint32_t address, uint8_t next) {
  put_le32(scratch(r).command, address);
  return command(r, ReqFlashSetAddress, 4, kAddressAnswer, next);
}
// An erase of `n` bytes from `start` (the range ends at its last 16-bit word). A range shorter than
// one word is not sent: (start, start - 2) reads to a loader as a huge or an erase-all range.
bool erase_request(DownloadChannel* r, uint32_t start, uint32_t n, uint8_t next) {
  uint8_t* c = scratch(r).command;
  put_le32(c, start);
  put_le32(c + 4, start + n - 2);
  return command(r, ReqFlashEraseStart, 8, kEraseStartAnswer, next);
}
uint32_t sec_end_answer(const DownloadChannel* r) { return fast_checksum(r) ? kSecEndFast : kSecEndShort; }

// The erase progress of an EraseCheck answer, measured from `start` over `total` bytes; false when
// the callback stopped the job.
[[nodiscard]] bool report_erase_progress(DownloadChannel* r, uint32_t start, uint32_t total) {
  const uint32_t address = le32(r->answer + 1);
  dl_report_progress(r->channel, int32_t(dl_percent(address >= start ? address - start : 0, total)));
  return !dl_step_stopped();
}
bool erase_finished(const DownloadChannel* r) { return r->answer[0] != 0; }

// A refusal of the transfer layer: the text it worded (a file gone or cut short, a file that cannot
// be written) is the job's reason, else the frame's own.
void fail_refused(DownloadChannel* r, uint32_t fallback) {
  if (r->result_text[0] != 0) dl_fail(r, "");  // the result text stays the layer's
  else fail(r, fallback);
}

// The data write of the region in hand: its answer is awaited, the data come from a file, the memory
// buffer or (EEPROM) the payload area.
bool write_request(DownloadChannel* r, const uint8_t* memory, bool from_file, uint8_t progress, uint8_t next) {
  r->answer_in = 0;
  if (xfer_receive(r->channel, ReqFlashWriteBlock, r->answer, kWriteAnswer, 0, dl_answer_done) != 0) {
    fail(r, E_CONFIRM);
    return false;
  }
  const uint8_t refused =
      from_file ? xfer_send_file(r->channel, ReqFlashWriteBlock, r->job_file_name.c_str(), r->file_position,
                                 r->length, progress, nullptr)
                : xfer_send(r->channel, ReqFlashWriteBlock, memory, r->length, progress, nullptr);
  // The first progress report may have ended the job from its callback.
  if (dl_step_stopped()) return false;
  if (refused != 0) {
    fail_refused(r, E_SEND);
    return false;
  }
  r->state = DS_WAIT_ANSWER;
  r->next_state = next;
  return true;
}

// A region with no data sends no write: it goes on as a write that summed nothing.
void skip_empty_write(DownloadChannel* r, uint8_t next) {
  put_le16(r->answer, 0);
  xfer_clear_checksum(r->channel);
  r->state = next;
}

// ---- Download and erase ---------------------------------------------------------------------------

void job_start(DownloadChannel* r) {
  r->result_code = 0;
  r->result_text[0] = 0;
  stopwatch_start(&r->job_stopwatch);
  r->area_length = r->length;
  JobScratch& s = scratch(r);
  s.erase_sent = false;
  s.eep_image_ready = false;
  s.host_kept = false;
  r->state = DS_DFFS_PART;
}

bool doing_dynamic_part(const DownloadChannel* r) { return r->parts_left != 0 && has(r, PF_DFFS_DYNAMIC); }
bool doing_static_part(const DownloadChannel* r) { return !doing_dynamic_part(r) && has(r, PF_DFFS_STATIC); }

void dffs_part(DownloadChannel* r) {
  if (!has(r, PF_DFFS)) {
    r->state = DS_SPLIT_ID_ADDR;
    return;
  }
  r->region_index = 0;
  if (doing_dynamic_part(r)) {
    if (!detail(r, I_DYNAMIC_PART)) return;
  } else if (r->parts_left == 0 && has(r, PF_DFFS_STATIC)) {
    if (!detail(r, I_STATIC_PART)) return;
  } else if (!has(r, PF_DFFS_DYNAMIC | PF_DFFS_STATIC)) {
    // No part asked for (a DFAT image): the whole area in one pass.
    if (!detail(r, I_WHOLE_AREA)) return;
  } else {
    r->state = DS_PART_NEXT;
    return;
  }
  r->state = DS_SPLIT_ID_ADDR;
}

void split_id_addr(DownloadChannel* r) {
  if (!has(r, PF_SPLIT_ID)) {
    r->state = DS_NAND_SEC_PACK;
    return;
  }
  address_request(r, r->job_header.SwVersionAddr, DS_SPLIT_ID_READ);
}

void split_id_read(DownloadChannel* r) {
  put_le16(scratch(r).command, uint16_t(kSplitIdLength));
  command(r, ReqFlashReadBlock, 2, kSplitIdLength, DS_SPLIT_ID_CHECK);
}

void split_id_check(DownloadChannel* r) {
  const uint32_t phone = le32(r->answer);
  if (phone != 0 && phone != 0xFFFFFFFFu) {
    const uint32_t file = prg_split_id(&r->job_header);
    if (phone != file) {
      fail(r, E_SPLIT_ID, file, phone);
      return;
    }
    if (!detail(r, I_SPLIT_ID_PASS)) return;
  }
  r->state = DS_NAND_SEC_PACK;
}

void nand_sec_pack(DownloadChannel* r) {
  if (!nand(r)) {
    r->state = DS_ERASE_START;
    return;
  }
  JobScratch& s = scratch(r);
  std::memcpy(s.sec_pack, r->job_header.SecPack, kSecPackLength);
  const PrgHeader& h = r->job_header;
  uint8_t* region = s.sec_pack + kSecPackRegion0;
  put_le32(region, h.DynEepStart);
  put_le32(region + 4, h.DynEepLength);
  put_le32(region + 8, h.DynEepLength);
  put_le32(region + 12, 0);
  dl_request(r, ReqSecStart, s.sec_pack, kSecPackLength, kSecPackAnswer, DS_ERASE_START);
}

void erase_start(DownloadChannel* r) {
  const PrgHeader& h = r->job_header;
  if (has(r, PF_ERASE_DYN_EEP)) {
    if (h.DynEepLength < 2) {
      r->state = DS_ERASE_END;  // nothing to erase
      return;
    }
    if (!detail(r, I_ERASE_DYN_EEP)) return;
    erase_request(r, h.DynEepStart, h.DynEepLength, DS_ERASE_CHECK);
    return;
  }
  if (has(r, PF_ERASE_ALL)) {
    if (!detail(r, I_ERASE_ALL)) return;
    uint8_t* c = scratch(r).command;
    put_le32(c, 0);
    put_le32(c + 4, 0xFFFFFFFFu);
    command(r, ReqFlashEraseStart, 8, kEraseStartAnswer, DS_ERASE_CHECK);
    return;
  }
  r->state = DS_ERASE_END;
}

void erase_progress(DownloadChannel* r) {
  if (erase_finished(r)) {
    r->state = DS_ERASE_END;
    return;
  }
  if (!report_erase_progress(r, r->start_address, r->length)) return;
  r->state = DS_ERASE_CHECK;
}

void sec_start(DownloadChannel* r) {
  xfer_set_checksum_mode(r->channel, has(r, PF_HOST_CHECKSUM) ? 1 : 0);
  if (!detail(r, I_SEC_PACK)) return;
  if (!dl_request(r, ReqSecStart, r->job_header.SecPack, kSecPackLength, kSecPackAnswer, DS_REGIONS_BEGIN)) return;
  r->region_checksum = 0;
  r->host_checksum = 0;
}

// The secure-loader rule for region 0 of an FLS job: the image starts with a loader that this boot
// leaves out. False when the job failed.
bool secure_loader_rule(DownloadChannel* r, const LoadRegion& region) {
  PrgHeader& h = r->job_header;
  if (h.LoadAddress == h.MainImageAddress) return true;
  const uint32_t boot_mode = bootinfo_boot_mode(r->boot_info);
  const bool cc = boot_mode == kBootModeCc;
  const bool applies = (h.SecureLoader != 0 && !cc) ||
                       (cc && h.ChipsetId != 1 && h.ChipsetId != 7 && h.ChipsetId != 8);
  if (!applies) return true;
  // Only a main image inside the region's data can be skipped to; anything else would send header
  // bytes as image or wrap the lengths round.
  const uint64_t load = h.LoadAddress, main = h.MainImageAddress;
  const uint32_t d = h.MainImageAddress - h.LoadAddress;
  if (!(load < main && main < load + region.UsedLength && d <= region.AreaLength)) {
    fail(r, E_LOAD_ADDRESS);
    return false;
  }
  r->start_address = h.MainImageAddress;
  r->length = region.UsedLength - d;
  r->area_length = region.AreaLength - d;
  r->file_position = h.DataOffset + d;
  h.Checksum = h.ChecksumNoSecLoader;
  return detail(r, I_SKIP_SECURE_LOADER);
}

void region_select(DownloadChannel* r) {
  if (!has(r, PF_REGIONS)) {
    r->state = DS_PREERASE_START;
    return;
  }
  const uint8_t i = r->region_index;
  const LoadRegion& region = r->job_header.LoadRegions[i];
  if (region.UsedLength == 0) {
    r->state = DS_REGION_NEXT;
    return;
  }
  if (has(r, PF_DFFS)) {
    const bool dynamic_region = (region.RegionFlags & kDynamicRegionFlag) != 0;
    if ((doing_dynamic_part(r) && !dynamic_region) || (doing_static_part(r) && dynamic_region)) {
      put_le16(r->answer, 0);
      xfer_clear_checksum(r->channel);
      scratch(r).host_kept = false;
      r->state = DS_REGION_NEXT;
      return;
    }
    uint32_t position = r->job_header.DataOffset;
    for (uint8_t k = 0; k < i; ++k)
      if (r->job_header.LoadRegions[k].UsedLength != 0) position += r->job_header.LoadRegions[k].AreaLength;
    r->start_address = region.Start;
    r->length = region.UsedLength;
    r->area_length = region.AreaLength;
    r->file_position = position;
  } else if (has(r, PF_EEP_MERGE)) {
    r->length = region.UsedLength;
    if (!detail(r, I_LOAD_REGION, int(i))) return;
  } else if (has(r, PF_BIN_IMAGE)) {
    if (!detail(r, I_LOAD_REGION, int(i))) return;
    if (i > 0) r->file_position += region.Start - r->job_header.LoadRegions[i - 1].Start;
    r->start_address = region.Start;
    r->length = region.UsedLength;
    r->area_length = region.AreaLength;
  } else {
    if (!detail(r, I_LOAD_REGION, int(i))) return;
    r->start_address = region.Start;
    r->length = region.UsedLength;
    r->area_length = region.AreaLength;
    r->file_position = r->job_header.DataOffset + region.Start - r->job_header.LoadRegions[0].Start;
    if (i == 0 && has(r, PF_FLS) && !secure_loader_rule(r, region)) return;
  }
  r->state = DS_PREERASE_START;
}

void preerase_start(DownloadChannel* r) {
  JobScratch& s = scratch(r);
  s.erase_sent = false;
  if (nand(r)) {
    r->state = DS_SET_ADDRESS;
    return;
  }
  if (has(r, PF_PREERASE) && !detail(r, I_PREERASE)) return;
  const uint32_t n = has(r, PF_ERASE_AREA) ? r->area_length : r->length;
  if (n < 2) {
    r->state = DS_SET_ADDRESS;  // nothing to erase: goes on as erased
    return;
  }
  s.erase_length = n;
  if (erase_request(r, r->start_address, n, DS_PREERASE_CHECK)) s.erase_sent = true;
}

void preerase_check(DownloadChannel* r) {
  if (!has(r, PF_PREERASE)) {
    r->state = DS_SET_ADDRESS;
    return;
  }
  zero_word_request(r, ReqFlashEraseCheck, kEraseCheckAnswer, DS_PREERASE_PROGRESS);
}

void preerase_progress(DownloadChannel* r) {
  if (erase_finished(r)) {
    r->state = DS_SET_ADDRESS;
    return;
  }
  if (!report_erase_progress(r, r->start_address, scratch(r).erase_length)) return;
  r->state = DS_PREERASE_CHECK;
}

void set_address(DownloadChannel* r) {
  if (has(r, PF_ERASE_ONLY)) {
    r->state = DS_DATA_SENT;
    return;
  }
  address_request(r, r->start_address, DS_FIRST_BLOCK);
}

// Reads the EEPROM area of the file into the payload area and puts the start-up word of the mode
// asked for into it, keeping the header's checksum that of the image. False when the job failed.
bool load_eep_image(DownloadChannel* r) {
  PrgHeader& h = r->job_header;
  const uint64_t mode_address = h.StartupModeAddr;
  if (mode_address < h.EepStart || mode_address + 2 > uint64_t(h.EepStart) + h.EepLength) {
    fail(r, E_STARTUP_ADDRESS);
    return false;
  }
  if (h.EepLength > kMaxEepLength) {
    fail(r, E_EEP_SIZE);
    return false;
  }
  const char* name = r->job_file_name.c_str();
  FileHandle f = file_open(name, FILE_MODE_READ);
  if (f == nullptr) {
    if (file_open_missing()) fail(r, E_FILE_NOT_FOUND, name);
    else fail(r, E_FILE_ERROR, file_failure_text(name));
    return false;
  }
  // A short read would write stale bytes to the phone's EEPROM.
  bool ok = file_seek(f, h.DataOffset) == FILE_OK && file_read(f, r->payload, h.EepLength) == FILE_OK;
  if (!ok) fail(r, E_FILE_ERROR, file_failure_text(name));
  if (file_close(f) != FILE_OK && ok) {
    fail(r, E_FILE_ERROR, file_failure_text(name));
    ok = false;
  }
  if (!ok) return false;
  uint8_t* word = r->payload + (h.StartupModeAddr - h.EepStart);
  const uint16_t old_word = le16(word);
  const uint16_t new_word = uint16_t(has(r, PF_EEP_TEST_MODE) ? h.TestModeWord : h.NormalModeWord);
  put_le16(word, new_word);
  h.Checksum ^= uint32_t(old_word ^ new_word);
  r->scratch_word = h.StartupModeAddr - h.EepStart;
  scratch(r).eep_image_ready = true;
  return true;
}

void eep_image(DownloadChannel* r) {
  if (!has(r, PF_EEP)) {
    r->state = DS_SEND_DATA;
    return;
  }
  if (!scratch(r).eep_image_ready && !load_eep_image(r)) return;
  const PrgHeader& h = r->job_header;
  // Each region sends its own bytes of the area, and nothing outside it.
  const uint64_t start = r->start_address, end = start + r->length;
  if (start < h.EepStart || end > uint64_t(h.EepStart) + h.EepLength) {
    fail(r, E_EEP_SIZE);
    return;
  }
  if (r->length == 0) {
    skip_empty_write(r, DS_REGION_NEXT);
    return;
  }
  write_request(r, r->payload + (r->start_address - h.EepStart), false, 0, DS_REGION_NEXT);
}

void send_data(DownloadChannel* r) {
  if (!detail(r, I_SENDING_DATA)) return;
  if (r->length == 0) {
    skip_empty_write(r, DS_DATA_SENT);
    return;
  }
  const bool from_memory = has(r, PF_FROM_MEMORY);
  write_request(r, from_memory ? r->memory_buffer : nullptr, !from_memory, 1, DS_DATA_SENT);
}

void data_sent(DownloadChannel* r) {
  r->kept_answer_word = le16(r->answer);
  JobScratch& s = scratch(r);
  s.kept_host = xfer_checksum(r->channel);
  s.host_kept = true;
  r->state = has(r, PF_ERASE_AREA) && s.erase_sent ? DS_AREA_ERASE_CHECK : DS_REGION_NEXT;
}

void area_erase_progress(DownloadChannel* r) {
  if (erase_finished(r)) {
    put_le16(r->answer, r->kept_answer_word);
    r->state = DS_REGION_NEXT;
    return;
  }
  if (!report_erase_progress(r, r->start_address, r->length)) return;
  r->state = DS_AREA_ERASE_CHECK;
}

// Folds the region's checksums: the first word of its last write answer, and the data the transfer
// layer summed.
void fold_checksums(DownloadChannel* r) {
  JobScratch& s = scratch(r);
  r->region_checksum ^= le16(r->answer);
  if (has(r, PF_HOST_CHECKSUM)) r->host_checksum ^= s.host_kept ? s.kept_host : xfer_checksum(r->channel);
  s.host_kept = false;
}

void region_next(DownloadChannel* r) {
  if (has(r, PF_REGIONS)) {
    if (r->job_header.LoadRegions[r->region_index].UsedLength != 0) fold_checksums(r);
    ++r->region_index;
    if (r->region_index < PRG_LOAD_REGION_COUNT) {
      r->state = DS_REGION_SELECT;
      return;
    }
  } else {
    fold_checksums(r);  // a single area verifies as one region
  }
  r->state = has(r, PF_ERASE_ONLY) ? DS_SEC_END : DS_TO_SEC_END;
}

void sec_end(DownloadChannel* r) {
  if (!detail(r, I_END_PACK)) return;
  zero_word_request(r, ReqSecEnd, sec_end_answer(r), DS_VERIFY);
}

// The loader's EBL 8.x above 8.2 on a 0xCC boot of chipset 8 folds its end answer's first word.
bool ebl_8_rule(const DownloadChannel* r) {
  const PrgHeader& h = r->job_header;
  return bootinfo_boot_mode(r->boot_info) == kBootModeCc && h.ChipsetId == 8 && h.SecPackOptions == 0 &&
         bootinfo_ebl_major(r->boot_info) == 8 && bootinfo_ebl_minor(r->boot_info) > 2;
}

void verify(DownloadChannel* r) {
  if (r->answer[0] == 0) {
    stopwatch_stop(&r->job_stopwatch);
    fail(r, E_VERIFY);
    return;
  }
  if (fast_checksum(r)) r->region_checksum = le16(r->answer + 2);
  else if (ebl_8_rule(r)) r->region_checksum ^= le16(r->answer);
  r->expected_checksum = has(r, PF_HOST_CHECKSUM) ? r->host_checksum : uint16_t(r->job_header.Checksum);
  if (!has(r, PF_ERASE_ONLY)) {
    if (r->expected_checksum != r->region_checksum) {
      fail(r, E_CHECKSUM, r->expected_checksum, r->region_checksum);
      return;
    }
    if (!message(r, I_CHECKSUM_OK, r->region_checksum)) return;
  }
  if (!detail(r, I_VERIFY_OK)) return;
  stopwatch_stop(&r->job_stopwatch);
  dl_report_job_time(r->channel, r->job_stopwatch.elapsed);
  if (dl_step_stopped()) return;
  r->state = DS_PART_NEXT;
}

void part_next(DownloadChannel* r) {
  if (has(r, PF_DFFS) && r->parts_left != 0) {
    --r->parts_left;
    r->state = DS_DFFS_PART;
    return;
  }
  r->state = DS_DONE;
}

// ---- Upload ---------------------------------------------------------------------------------------

void upload_start(DownloadChannel* r) {
  r->result_code = 0;
  stopwatch_start(&r->job_stopwatch);
  r->state = DS_UPLOAD_SEC_START;
}

void upload_sec_start(DownloadChannel* r) {
  if (!detail(r, I_SEC_PACK)) return;
  dl_request(r, ReqSecStart, r->job_header.SecPack, kSecPackLength, kSecPackAnswer, DS_UPLOAD_BEGIN);
}

void upload_read(DownloadChannel* r) {
  if (!detail(r, I_RECEIVING_DATA)) return;
  const uint8_t next = has(r, PF_EEP_MERGE) ? DS_EEP_MERGE : DS_UPLOAD_SEC_END;
  const bool to_memory = has(r, PF_TO_MEMORY);
  if (r->length == 0) {
    // Nothing to read: no request, whose answer would never come; a file is still written anew.
    if (!to_memory) {
      FileHandle f = file_open(r->job_file_name.c_str(), FILE_MODE_WRITE_NEW);
      if (f == nullptr || file_close(f) != FILE_OK) {
        fail(r, E_WRITE_FILE, r->job_file_name.c_str());
        return;
      }
    }
    r->state = next;
    return;
  }
  r->answer_in = 0;
  const uint8_t refused =
      to_memory ? xfer_receive(r->channel, ReqFlashReadBlock, r->memory_buffer, r->length,
                               has(r, PF_EEP_MERGE) ? 0 : 1, dl_answer_done)
                : xfer_receive_file(r->channel, ReqFlashReadBlock, r->job_file_name.c_str(), 0, r->length, 1,
                                    dl_answer_done);
  if (refused != 0) {
    fail_refused(r, E_CONFIRM);
    return;
  }
  // Each answer must hold the chunk the transfer layer takes from it (a packet, or the rest).
  const uint32_t packet = xfer_packet_size(r->channel);
  put_le16(scratch(r).command, uint16_t(r->length < packet ? r->length : packet));
  if (xfer_send(r->channel, ReqFlashReadBlock, scratch(r).command, 2, 0, nullptr) != 0) {
    fail(r, E_SEND);
    return;
  }
  r->state = DS_WAIT_ANSWER;
  r->next_state = next;
}

void upload_done(DownloadChannel* r) {
  stopwatch_stop(&r->job_stopwatch);
  if (r->answer[0] == 0) {
    fail(r, E_VERIFY);
    return;
  }
  if (!detail(r, I_UPLOAD_OK)) return;
  dl_report_job_time(r->channel, r->job_stopwatch.elapsed);
  if (dl_step_stopped()) return;
  r->state = DS_DONE;
}

}  // namespace

void dl_job_state(DownloadChannel* r) {
  switch (r->state) {
    case DS_JOB_START: job_start(r); break;
    case DS_DFFS_PART: dffs_part(r); break;
    case DS_SPLIT_ID_ADDR: split_id_addr(r); break;
    case DS_SPLIT_ID_READ: split_id_read(r); break;
    case DS_SPLIT_ID_CHECK: split_id_check(r); break;
    case DS_NAND_SEC_PACK: nand_sec_pack(r); break;
    case DS_ERASE_START: erase_start(r); break;
    case DS_ERASE_CHECK: zero_word_request(r, ReqFlashEraseCheck, kEraseCheckAnswer, DS_ERASE_PROGRESS); break;
    case DS_ERASE_PROGRESS: erase_progress(r); break;
    case DS_ERASE_END: zero_word_request(r, ReqSecEnd, sec_end_answer(r), DS_SEC_START); break;
    case DS_SEC_START: sec_start(r); break;
    case DS_REGIONS_BEGIN: r->state = DS_REGION_SELECT; break;
    case DS_REGION_SELECT: region_select(r); break;
    case DS_PREERASE_START: preerase_start(r); break;
    case DS_PREERASE_CHECK: preerase_check(r); break;
    case DS_PREERASE_PROGRESS: preerase_progress(r); break;
    case DS_SET_ADDRESS: set_address(r); break;
    case DS_FIRST_BLOCK: r->state = DS_EEP_IMAGE; break;
    case DS_EEP_IMAGE: eep_image(r); break;
    case DS_SEND_DATA: send_data(r); break;
    case DS_DATA_SENT: data_sent(r); break;
    case DS_AREA_ERASE_CHECK:
      zero_word_request(r, ReqFlashEraseCheck, kEraseCheckAnswer, DS_AREA_ERASE_PROGRESS);
      break;
    case DS_AREA_ERASE_PROGRESS: area_erase_progress(r); break;
    case DS_REGION_NEXT: region_next(r); break;
    case DS_TO_SEC_END: r->state = DS_SEC_END; break;
    case DS_SEC_END: sec_end(r); break;
    case DS_VERIFY: verify(r); break;
    case DS_PART_NEXT: part_next(r); break;
    case DS_UPLOAD_START: upload_start(r); break;
    case DS_UPLOAD_SEC_START: upload_sec_start(r); break;
    case DS_UPLOAD_BEGIN: r->state = DS_UPLOAD_SET_ADDRESS; break;
    case DS_UPLOAD_SET_ADDRESS: address_request(r, r->start_address, DS_UPLOAD_READ); break;
    case DS_UPLOAD_READ: upload_read(r); break;
    case DS_UPLOAD_SEC_END: zero_word_request(r, ReqSecEnd, kSecEndShort, DS_UPLOAD_DONE); break;
    case DS_UPLOAD_DONE: upload_done(r); break;
    case DS_EEP_MERGE:
      eep_backup_save(r);
      eep_merge_step(r);
      break;
    default: break;
  }
}
