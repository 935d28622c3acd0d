// Download channel records: the per-channel job record, the list the worker walks, the opening and
// closing of a channel across all layers, the set-up behind every job export, AT mode, and the
// completions that the lower layers call back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ZelkEngine.h"
#include "bootmgr.h"
#include "core.h"
#include "fileio.h"
#include "prgheader.h"

// ---- What the exports call (under LoopMutex, with a channel 1..32 and a StatusBuffer that is never
// null) ----

// The result of a set-up step.
enum JobStartResult : uint8_t {
  JOB_STARTED = 0,  // done, or the job started in callback mode
  JOB_WAIT = 1,     // the job started in blocking mode: the export waits for its end
  JOB_FAILED = 2,   // refused; the reason is in the StatusBuffer
};

// Opening and closing a channel across all layers.
JobStartResult dl_open_channel(uint8_t channel, const char* port_name, const char* control_port_name,
                               uint32_t baud_rate, char* status);
JobStartResult dl_close_channel(uint8_t channel, char* status);

// Job set-ups; `wait_mode` is the engine's WaitMode when the export was called. A set-up that
// refuses leaves the channel's record, and a job that runs on it, as they were.
JobStartResult dl_setup_boot(uint8_t channel, const char* boot_file, ControlSignals* signals, uint8_t wait_mode,
                             char* status);
// A null `header_image` is refused with "The file header version is wrong." after the channel checks.
JobStartResult dl_setup_boot_bin(uint8_t channel, const uint8_t* header_image, uint8_t wait_mode, char* status);
JobStartResult dl_setup_download_fls(uint8_t channel, const char* file, uint8_t wait_mode, char* status);
JobStartResult dl_setup_download_eep(uint8_t channel, const char* file, uint8_t test_mode, uint8_t wait_mode,
                                     char* status);
JobStartResult dl_setup_download_dffs(uint8_t channel, const char* file, uint8_t part, uint8_t wait_mode,
                                      char* status);
JobStartResult dl_setup_download_cust(uint8_t channel, const char* file, uint8_t wait_mode, char* status);
JobStartResult dl_setup_update_eeprom(uint8_t channel, const char* dep_file, const char* prefix,
                                      const char* ref_eep_file, uint8_t wait_mode, char* status);
JobStartResult dl_setup_upload_bin(uint8_t channel, uint32_t start, uint32_t length, const char* out_file,
                                   uint8_t header_from_file, uint8_t wait_mode, char* status);
JobStartResult dl_setup_download_bin(uint8_t channel, uint32_t start, uint32_t length, uint32_t file_offset,
                                     const char* image_file, const char* header_file, uint8_t wait_mode,
                                     char* status);
JobStartResult dl_setup_erase(uint8_t channel, uint32_t start, uint32_t length, uint8_t reread_boot_header,
                              uint8_t wait_mode, char* status);
// With a target buffer (never null here): copies the header's version data into `file_data`
// (what the header holds, zeros beyond it) and reads `size` bytes from the phone into `target_data`.
JobStartResult dl_setup_sw_version_read(uint8_t channel, const char* file, uint8_t* file_data, uint8_t* target_data,
                                        uint16_t size, uint8_t wait_mode, char* status);
JobStartResult dl_setup_reset(uint8_t channel, uint8_t mode, uint8_t param1, uint8_t param2, uint8_t param3,
                              uint8_t wait_mode, char* status);
JobStartResult dl_setup_end_of_process(uint8_t channel, uint8_t wait_mode, char* status);

// Stops what the channel does at once and makes it idle.
JobStartResult dl_abort(uint8_t channel, char* status);

// AT mode. dl_at_send copies the bytes before it returns (the caller's buffer may go at once) and
// sends a length above 65535 whole, in pieces.
JobStartResult dl_at_start(uint8_t channel, char* status);
JobStartResult dl_at_stop(uint8_t channel, char* status);
JobStartResult dl_at_send(uint8_t channel, const uint8_t* data, uint32_t length, char* status);

// Copies the channel's result text into `status` and returns its result code (0 good, 2 failed);
// "Can not delete the non-existing channel %d." and 2 without a record.
uint8_t dl_fetch_result(uint8_t channel, char* status);

// RTS by byte 1, then DTR by byte 0, against `phase` (never null), then DSR into byte 3 (0 without
// an open port). Called under LoopMutex.
void dl_apply_control_lines(uint8_t channel, ControlSignals* signals, const char* phase);

// ---- The job record and what the layers and the state machine use ----

// The states of a channel's job (the state machine walks them).
enum DownloadState : uint8_t {
  DS_IDLE = 0,
  DS_WAIT_ANSWER = 1,
  DS_WAIT_BOOT = 2,
  DS_BOOT_START = 3,
  DS_BOOT_WAIT_USB = 4,
  DS_PROT_CONF = 5,
  DS_BAUD_CHANGE = 6,
  DS_FLASH_ID = 7,
  DS_CFI_1 = 8,
  DS_CFI_2 = 9,
  DS_BOOT_DONE = 10,
  DS_JOB_START = 11,
  DS_DFFS_PART = 12,
  DS_SPLIT_ID_ADDR = 13,
  DS_SPLIT_ID_READ = 14,
  DS_SPLIT_ID_CHECK = 15,
  DS_NAND_SEC_PACK = 16,
  DS_ERASE_START = 17,
  DS_ERASE_CHECK = 18,
  DS_ERASE_PROGRESS = 19,
  DS_ERASE_END = 20,
  DS_SEC_START = 21,
  DS_REGIONS_BEGIN = 22,
  DS_REGION_SELECT = 23,
  DS_PREERASE_START = 24,
  DS_PREERASE_CHECK = 25,
  DS_PREERASE_PROGRESS = 26,
  DS_SET_ADDRESS = 27,
  DS_FIRST_BLOCK = 28,
  DS_EEP_IMAGE = 29,
  DS_SEND_DATA = 30,
  DS_TO_SEC_END = 31,
  DS_AREA_ERASE_PROGRESS = 32,
  DS_AREA_ERASE_CHECK = 33,
  DS_DATA_SENT = 34,
  DS_REGION_NEXT = 35,
  DS_SEC_END = 37,
  DS_VERIFY = 38,
  DS_PART_NEXT = 39,
  DS_UPLOAD_START = 40,
  DS_UPLOAD_SEC_START = 41,
  DS_UPLOAD_BEGIN = 42,
  DS_UPLOAD_SET_ADDRESS = 43,
  DS_UPLOAD_READ = 44,
  DS_UPLOAD_SEC_END = 45,
  DS_UPLOAD_DONE = 46,
  DS_EEP_MERGE = 47,
  DS_AT_MODE = 48,
  DS_RESET = 49,
  DS_RESET_WAIT = 50,
  DS_END_OF_PROCESS = 51,
  DS_FAILED = 52,
  DS_DONE = 53,
};

// ProcessFlags: how the state machine runs the job that a set-up handed it.
enum ProcessFlag : uint32_t {
  PF_DFFS = 0x1,
  PF_EEP = 0x2,
  PF_PREERASE = 0x8,
  PF_REGIONS = 0x10,
  PF_EEP_TEST_MODE = 0x20,
  PF_DFFS_DYNAMIC = 0x40,
  PF_DFFS_STATIC = 0x80,
  PF_HOST_CHECKSUM = 0x100,
  PF_ERASE_ONLY = 0x200,
  PF_SPLIT_ID = 0x400,
  PF_ERASE_DYN_EEP = 0x800,
  PF_FLS = 0x1000,
  PF_TO_MEMORY = 0x2000,
  PF_BIN_IMAGE = 0x4000,
  PF_FROM_MEMORY = 0x8000,
  PF_EEP_MERGE = 0x10000,
  PF_ERASE_ALL = 0x20000,
  PF_ERASE_AREA = 0x40000,
};

constexpr uint32_t DL_PAYLOAD_SIZE = 262144;
constexpr uint32_t DL_ANSWER_SIZE = 16384;
constexpr uint32_t DL_TEXT_SIZE = 400;

// The job record of one open channel.
struct DownloadChannel {
  DownloadChannel* newer;
  DownloadChannel* older;
  uint8_t channel;
  uint8_t state;       // DownloadState
  uint8_t next_state;  // where DS_WAIT_ANSWER and DS_WAIT_BOOT go on to
  char result_text[DL_TEXT_SIZE];
  uint8_t result_code;  // 0 good, 2 failed
  uint8_t result_kept;  // the result text is the job's reason: later texts of the layers do not replace it
  uint8_t wait_mode;    // DL_MODE_CALLBACK 1, DL_MODE_BLOCKING 2, 0 none
  std::string port_name;
  std::string control_port_name;
  uint32_t baud_rate;
  std::string boot_file_name;
  FileHandle boot_file;
  PrgHeader boot_header;
  uint8_t* psi_copy;
  uint8_t* ebl_copy;
  BootRequest boot_request;
  BootInfo boot_info;
  uint8_t boot_done;
  uint8_t boot_result;
  ControlSignals* boot_line_actions;  // the caller's record, null when none
  uint8_t payload[DL_PAYLOAD_SIZE];
  uint8_t answer[DL_ANSWER_SIZE];
  uint8_t answer_in;
  uint8_t answer_error;
  uint8_t fresh_job;  // the job has sent no request yet: input left from before goes first
  std::string job_file_name;
  FileHandle job_file;
  PrgHeader job_header;
  uint32_t process_flags;
  uint32_t start_address;
  uint32_t length;
  uint32_t area_length;
  uint32_t file_position;
  uint8_t region_index;
  uint8_t parts_left;
  uint16_t region_checksum;
  uint16_t host_checksum;
  uint16_t expected_checksum;
  uint16_t last_progress;
  uint16_t kept_answer_word;
  uint32_t scratch_word;
  uint8_t* memory_buffer;
  std::string dep_file_name;
  std::string prefix;
  std::string eep_backup_file;  // the update's saved upload, until the update has ended
  uint16_t current_eep_version;
  uint16_t new_eep_version;
  std::vector<uint8_t> at_pending;  // the rest of an AT send longer than one link send
  size_t at_pending_sent;
  Stopwatch job_stopwatch;
  Stopwatch total_stopwatch;
  TickTimer timer;
  TickTimer retry_timer;  // a USB boot's next look for its port
};

// --- The channel list and the worker hook ---
void dl_list_init();
void dl_list_exit();
void dl_poll();
DownloadChannel* dl_find_channel(uint8_t channel);
bool dl_channel_create(uint8_t channel, char* status);
bool dl_channel_delete(uint8_t channel, char* status);
void dl_channel_init(uint8_t channel, DownloadChannel* record, char* status);
void dl_free_psi(DownloadChannel* record);

// One step of the channel's job; the state machine provides it.
void dl_state_machine(DownloadChannel* record);

// True when the job of the channel that dl_poll is stepping was stopped during its step: the step
// returns at once without touching the record's state. A record closed during its own step stays
// readable until the step has returned.
bool dl_step_stopped();

// --- Completions and the error path of the lower layers ---
void dl_fail(DownloadChannel* record, const char* text);
void dl_set_error_text(uint8_t channel, const char* text);
void dl_answer_done(uint8_t channel, uint8_t error, const char* text);
void dl_boot_done(uint8_t channel, uint8_t code, BootInfo* info);
void dl_at_received(uint8_t channel, uint16_t count);

// The engine-wide USB flag: whether the latest channel opening named a USB port.
bool dl_usb_mode();

// --- Rules of the set-ups, kept apart so they can be checked on their own ---
struct RegionSpan {
  uint32_t start;
  uint32_t length;
};
// The binary download split and the erase split into at most four 64 MiB regions; gives the count.
uint32_t dl_split_binary(uint32_t start, uint32_t length, RegionSpan out[4]);
uint32_t dl_split_erase(uint32_t start, uint32_t length, RegionSpan out[4]);

// The level a SignalAction gives against a phase text: -1 leaves the line, else 0 off or 1 on.
int dl_signal_level(uint8_t action, const char* phase);

// The erase flags of an FLS download, or the ErrorTexts index that refuses it.
struct FlsEraseRule {
  uint32_t flags;
  uint16_t error;
};
FlsEraseRule dl_fls_erase_rule(bool usb_loader_image, uint32_t erase_mode, uint32_t nand_flash);

// The part flags of a DFFS download, or the ErrorTexts index that refuses it.
struct DffsParts {
  uint32_t flags;
  uint8_t parts_left;
  uint16_t error;
};
DffsParts dl_dffs_parts(uint8_t part, uint32_t prg_format);
