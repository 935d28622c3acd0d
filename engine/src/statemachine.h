// Download state machine: one short step of a channel's job per turn. The frame (requests through the
// transfer layer and their answers, failure and end of a job), the boot job with the capability
// negotiation, the reset and end-of-process jobs, and the progress and time reports.
#pragma once

#include <cstdint>
#include <string>

#include "channel.h"

// One step of the channel's job (called by dl_poll for one channel per worker pass).
void dl_state_machine(DownloadChannel* record);

// The states of the download, erase, upload and update jobs (11..47 but 36); the job states'
// module provides it.
void dl_job_state(DownloadChannel* record);

// ---- The frame, for the job states --------------------------------------------------------------
// A request: the answer of `answer_length` bytes into the record's answer buffer, then the command
// with its payload; on success the state is DS_WAIT_ANSWER with `next_state` to follow, else the job
// has failed ([E67] or [E65]). True when the request went out.
bool dl_request(DownloadChannel* record, uint16_t command, const uint8_t* payload, uint32_t length,
                uint32_t answer_length, uint8_t next_state);
// Ends the job: DL_STATUS_DONE or DL_STATUS_FAILED with `text` (callback mode), or the end of the
// blocking wait.
void dl_end_job(DownloadChannel* record, StatusCode code, const char* text);

// ---- Reports ------------------------------------------------------------------------------------
// Clamps to 0..100; sends DL_STATUS_PROGRESS "%i" when it differs from the record's last progress.
void dl_report_progress(uint8_t channel, int32_t percent);
// done x 100 / total, both divided by 1000 first when total is above 10,000,000; 64-bit; a total
// of 0 gives 100.
uint32_t dl_percent(uint32_t done, uint32_t total);
// The "Process time was ..." and "Total time was ..." message lines.
void dl_report_job_time(uint8_t channel, uint32_t milliseconds);
void dl_report_total_time(uint8_t channel, uint32_t milliseconds);
// The texts of those lines (the message buffer is used and the text copied out).
std::string dl_job_time_text(uint32_t milliseconds);
std::string dl_total_time_text(uint32_t milliseconds);
// The "Using: ..." message and the "Package length is %i" detail for nine capability bytes.
void dl_report_prot_conf(uint8_t channel, const uint8_t* capabilities);
std::string dl_prot_conf_text(const uint8_t* capabilities);

// ---- Negotiation --------------------------------------------------------------------------------
// The loader's nine capability bytes against the host's offer: byte 1 the smaller of the two,
// bytes 2..8 kept only where they equal the host's, byte 0 as it is.
void dl_negotiate(uint8_t* capabilities, const uint8_t* host);
// The 80-byte ReqSetProtConf payload: the 76 bytes the loader sent (with the negotiated capability
// bytes), the boot-done flag, the boot result and two zero bytes.
inline constexpr uint32_t kProtConfLength = 80;
void dl_prot_conf_payload(const BootInfo& info, uint8_t boot_done, uint8_t boot_result, uint8_t out[80]);
