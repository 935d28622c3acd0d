// Download channel records and the job set-ups behind the exported functions. The exports call
// these under LoopMutex with a channel 1..32 (out-of-range numbers are refused before) and a
// 400-byte StatusBuffer that is never null.
#pragma once

#include <cstdint>

#include "ZelkEngine.h"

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
