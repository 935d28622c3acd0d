// Download state machine: the frame of every job, the boot job, the reset and end-of-process jobs,
// and the progress, time and capability reports.
#include "statemachine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bootmgr.h"
#include "core.h"
#include "eepbackup.h"
#include "fileio.h"
#include "flashcfi.h"
#include "link.h"
#include "messages.h"
#include "packet.h"
#include "transfer.h"

namespace {

// ErrorTexts and InfoTexts of the state machine.
constexpr uint32_t E_BOOT = 63;
constexpr uint32_t E_BAUD_CHANGE = 64;
constexpr uint32_t E_SEND = 65;
constexpr uint32_t E_CONFIRM = 67;
constexpr uint32_t E_FILE_SIZE = 83;
constexpr uint32_t E_REGION_OUTSIDE = 84;
constexpr uint32_t E_USB_TIMEOUT = 86;
constexpr uint32_t I_LOADER_ACTIVE = 53;
constexpr uint32_t I_BOOT_FINISHED = 54;
constexpr uint32_t I_FLASH_ID_REQUEST = 55;
constexpr uint32_t I_CFI_1 = 56;
constexpr uint32_t I_CFI_2 = 57;
constexpr uint32_t I_BAUD_SET = 58;
constexpr uint32_t I_JOB_MIN_SEC = 67;
constexpr uint32_t I_EBL_VERSION = 78;
constexpr uint32_t I_BOOT_MODE = 79;
constexpr uint32_t I_FLASH_ID = 80;
constexpr uint32_t I_JOB_SEC = 84;
constexpr uint32_t I_JOB_MSEC = 85;
constexpr uint32_t I_PACKAGE_LENGTH = 87;
constexpr uint32_t I_USING = 88;
constexpr uint32_t I_FAST_CRC = 89;
constexpr uint32_t I_NORMAL_CRC = 90;
constexpr uint32_t I_SKIPPING = 91;
constexpr uint32_t I_WRITING_ALL = 92;
constexpr uint32_t I_TOTAL_MIN_SEC = 94;
constexpr uint32_t I_TOTAL_SEC = 95;
constexpr uint32_t I_TOTAL_MSEC = 96;
constexpr uint32_t I_DEBUG_INFO = 97;
constexpr uint32_t I_CHECK_ERASE = 98;

// Answer lengths of the boot's commands.
constexpr uint32_t kProtConfAnswer = 2;
constexpr uint32_t kBaudAnswer = 4;
constexpr uint32_t kFlashIdAnswer = 20;
constexpr uint32_t kCfiLength = 256;
constexpr uint32_t kCfiAnswer = 2;
constexpr uint32_t kResetAnswer = 2;
constexpr uint32_t kLedAnswer = 2;
constexpr uint32_t kTargetConfigLength = 172;

constexpr uint32_t kResetWaitMs = 2000;
constexpr uint32_t kResetWaitUsbMs = 2;
constexpr uint32_t kUsbRetryMs = 20;
constexpr uint32_t kFlashSizeMask = ~uint32_t(0x1FFFF);
constexpr uint32_t kCfiDeviceCount = 4;
constexpr uint32_t kCfiDeviceSize = 64;

const uint8_t kZeroWord[2] = {0, 0};

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A detail line of the stepping job; false when the callback stopped the job (the step returns).
template <typename... Args>
[[nodiscard]] bool detail(uint8_t channel, uint32_t index, const Args&... args) {
  status_report(channel, DL_STATUS_DETAIL, msg_format(MSG_KIND_INFO, index, args...));
  return !dl_step_stopped();
}

template <typename... Args>
void fail(DownloadChannel* r, uint32_t index, const Args&... args) {
  dl_fail(r, msg_format(MSG_KIND_ERROR, index, args...));
}

void reset_layers(uint8_t channel) {
  boot_reset(channel);
  link_reset(channel);
  pkt_reset(channel);
  xfer_reset_channel(channel);
}

// "Process time was ..." or "Total time was ...": msec below 3 s, else seconds with tenths, or
// minutes and seconds.
std::string time_text(uint32_t ms, uint32_t msec_index, uint32_t sec_index, uint32_t min_index) {
  if (ms < 3000) return msg_format(MSG_KIND_INFO, msec_index, ms);
  const uint32_t s = ms / 1000;
  const uint32_t minutes = s / 60;
  const uint32_t seconds = s % 60;
  if (minutes != 0) return msg_format(MSG_KIND_INFO, min_index, minutes, seconds);
  char number[32];
  std::snprintf(number, sizeof number, "%i.%i", int(seconds), int((ms - s * 1000) / 100));
  return msg_format(MSG_KIND_INFO, sec_index, number);
}

// ---- The boot job ------------------------------------------------------------------------------

void start_boot(DownloadChannel* r) {
  link_set_baudrate(r->channel, r->boot_header.BootBaudRate);
  if (boot_start(r->channel, &r->boot_request, &r->boot_info, dl_boot_done) != BOOT_STARTED) {
    fail(r, E_BOOT);
    return;
  }
  r->state = DS_WAIT_BOOT;
  r->next_state = DS_PROT_CONF;
}

void boot_start_step(DownloadChannel* r) {
  stopwatch_start(&r->job_stopwatch);
  stopwatch_start(&r->total_stopwatch);
  std::memset(channel_capabilities(r->channel), 0, CAPABILITY_BYTES);
  xfer_resize(r->channel);
  r->result_code = 0;
  r->result_text[0] = 0;
  r->result_kept = 0;
  r->boot_done = 0;
  if (dl_usb_mode()) {
    timer_start_ms(&r->timer, Engine->BootTimeout.load());
    timer_stop(&r->retry_timer);  // the first look is at once
    r->state = DS_BOOT_WAIT_USB;
    return;
  }
  start_boot(r);
}

void boot_wait_usb(DownloadChannel* r) {
  if (timer_expired(&r->timer)) {
    fail(r, E_USB_TIMEOUT);
    return;
  }
  // The port is looked for at most every kUsbRetryMs, not on every pass of the worker.
  if (r->retry_timer.armed && !timer_expired(&r->retry_timer)) return;
  timer_start_ms(&r->retry_timer, kUsbRetryMs);
  LinkPortName port{};
  std::snprintf(port.name, sizeof port.name, "%s", r->port_name.c_str());
  port.baud_rate = r->baud_rate;
  if (link_open(r->channel, port) != LINK_OPENED) return;  // tried again on the channel's next turn
  start_boot(r);
}

void wait_boot(DownloadChannel* r) {
  if (!r->boot_done) return;
  if (r->boot_result == 0) {
    r->result_code = JOB_FAILED;  // the boot manager's text is in the result text
    r->state = DS_FAILED;
    return;
  }
  r->state = r->next_state;
}

void prot_conf(DownloadChannel* r) {
  const uint8_t ch = r->channel;
  char version[33];
  bootinfo_version_text(r->boot_info, version);
  if (!detail(ch, I_LOADER_ACTIVE) ||
      !detail(ch, I_EBL_VERSION, version, bootinfo_ebl_major(r->boot_info), bootinfo_ebl_minor(r->boot_info)) ||
      !detail(ch, I_BOOT_MODE, bootinfo_boot_mode(r->boot_info)))
    return;
  uint8_t* caps = bootinfo_capabilities(r->boot_info);
  if (caps[0] != 1) {
    r->state = DS_BAUD_CHANGE;
    return;
  }
  uint8_t host[CAPABILITY_BYTES];
  for (uint32_t i = 0; i < CAPABILITY_BYTES; ++i) host[i] = Engine->HostCapabilities[i].load();
  dl_negotiate(caps, host);
  dl_prot_conf_payload(r->boot_info, r->boot_done, r->boot_result, r->payload);
  if (!dl_request(r, ReqSetProtConf, r->payload, kProtConfLength, kProtConfAnswer, DS_BAUD_CHANGE)) return;
  dl_report_prot_conf(ch, caps);
}

void baud_change(DownloadChannel* r) {
  uint8_t* caps = channel_capabilities(r->channel);
  std::memcpy(caps, bootinfo_capabilities(r->boot_info), CAPABILITY_BYTES);
  // A loader that did not negotiate may offer any unit count: never more than the frame carries.
  caps[1] = std::min(caps[1], kXferMaxUnits);
  xfer_resize(r->channel);
  put_le32(r->payload, r->baud_rate);
  dl_request(r, CnfBaudChange, r->payload, 4, kBaudAnswer, DS_FLASH_ID);
}

void flash_id(DownloadChannel* r) {
  if (link_set_baudrate(r->channel, r->baud_rate) == LINK_BAUD_SET) {
    if (!detail(r->channel, I_BAUD_SET, r->baud_rate)) return;
  } else {
    // The job goes on, but should it fail later this is its reason, not the failure the link's
    // state then causes.
    msg_copy_text(r->result_text, msg_format(MSG_KIND_ERROR, E_BAUD_CHANGE));
    r->result_kept = 1;
  }
  if (!detail(r->channel, I_FLASH_ID_REQUEST)) return;
  dl_request(r, ReqFlashId, r->boot_header.TargetConfig, kTargetConfigLength, kFlashIdAnswer, DS_CFI_1);
}

void cfi_1(DownloadChannel* r) {
  if (!r->boot_header.NandFlash && !detail(r->channel, I_CFI_1)) return;
  dl_request(r, ReqCfiInfo_1, kZeroWord, sizeof kZeroWord, kCfiLength, DS_CFI_2);
}

// The file size check: false (the job failed) when the boot header's flash does not match the
// loader's description.
bool flash_size_matches(DownloadChannel* r) {
  uint64_t total = 0;
  for (uint32_t d = 0; d < kCfiDeviceCount; ++d) total += le32(r->payload + d * kCfiDeviceSize + 28);
  const PrgHeader& h = r->boot_header;
  if (uint64_t(h.FlashSize & kFlashSizeMask) != total) {
    fail(r, E_FILE_SIZE, h.FlashSize, uint32_t(total));
    return false;
  }
  for (const LoadRegion& region : h.LoadRegions) {
    if (region.UsedLength == 0) continue;
    if (uint64_t(h.FlashStart) + total < uint64_t(region.Start) + region.AreaLength) {
      fail(r, E_REGION_OUTSIDE, uint32_t(total));
      return false;
    }
  }
  return true;
}

void cfi_2(DownloadChannel* r) {
  std::memcpy(r->payload, r->answer, kCfiLength);
  const uint32_t manufacturer = le32(r->payload + 4);
  const uint32_t device = le32(r->payload + 8);
  if (!detail(r->channel, I_FLASH_ID, device * 65536u + manufacturer)) return;
  const std::string& ini = Engine->FlashCfiPath;
  if (!ini.empty()) cfi_read_ini(ini.c_str(), r->payload);  // a missing file changes nothing
  if (!r->boot_header.NandFlash) {
    if (Engine->FileSizeCheck.load()) {
      if (!flash_size_matches(r)) return;  // the step ends with its failure: no ReqCfiInfo_2
    } else if (!detail(r->channel, I_CFI_2)) {
      return;
    }
  }
  dl_request(r, ReqCfiInfo_2, r->payload, kCfiLength, kCfiAnswer, DS_BOOT_DONE);
}

void boot_done(DownloadChannel* r) {
  if (!detail(r->channel, I_BOOT_FINISHED)) return;
  dl_free_psi(r);
  r->state = DS_DONE;
}

// ---- Reset and end of process --------------------------------------------------------------------

// A reset or end of process replaces whatever the channel did: its layers start afresh and the old
// job's result is gone, so the request goes out and this job's end carries its own result.
void replace_job(DownloadChannel* r) {
  reset_layers(r->channel);
  r->result_code = 0;
  r->result_text[0] = 0;
  r->result_kept = 0;
}

void reset_step(DownloadChannel* r) {
  replace_job(r);
  stopwatch_stop(&r->total_stopwatch);
  dl_report_total_time(r->channel, r->total_stopwatch.elapsed);
  if (dl_step_stopped()) return;
  if (!dl_request(r, ReqForceHwReset, r->payload, 4, kResetAnswer, DS_RESET_WAIT)) return;
  // The answer is not awaited: the phone may reset before it sends one.
  timer_start_ms(&r->timer, dl_usb_mode() ? kResetWaitUsbMs : kResetWaitMs);
  r->state = DS_RESET_WAIT;
}

void reset_wait(DownloadChannel* r) {
  if (!timer_expired(&r->timer)) return;
  link_reset(r->channel);
  pkt_reset(r->channel);
  xfer_reset_channel(r->channel);
  r->state = DS_DONE;
}

void end_of_process(DownloadChannel* r) {
  replace_job(r);
  stopwatch_stop(&r->total_stopwatch);
  dl_report_total_time(r->channel, r->total_stopwatch.elapsed);
  if (dl_step_stopped()) return;
  dl_request(r, ReqSetLed, kZeroWord, sizeof kZeroWord, kLedAnswer, DS_DONE);
}

// ---- The frame -------------------------------------------------------------------------------------

void wait_answer(DownloadChannel* r) {
  if (!r->answer_in) return;
  if (r->answer_error) {
    dl_fail(r, "");  // the layer's text is in the result text already
    return;
  }
  r->state = r->next_state;
}

void failed(DownloadChannel* r) {
  const uint8_t ch = r->channel;
  stopwatch_stop(&r->job_stopwatch);
  dl_report_job_time(ch, r->job_stopwatch.elapsed);
  if (dl_step_stopped() || !eep_backup_report(r)) return;
  // The layers stop and the record is idle before the end is reported, so that a caller told of
  // the end may start the next job at once. Stopping a broken port words its own error: the job's
  // result stays its first error.
  char text[MESSAGE_BUFFER_SIZE];
  msg_copy_text(text, r->result_text);
  reset_layers(ch);
  dl_free_psi(r);
  msg_copy_text(r->result_text, text);
  r->result_kept = 0;
  r->state = DS_IDLE;
  dl_end_job(r, DL_STATUS_FAILED, text);
}

void done(DownloadChannel* r) {
  // A job that ends done carries no failure text (a reset's answer that is not awaited may time out
  // during its wait); only the rate-change warning of a boot stays as its result text.
  if (!r->result_kept) r->result_text[0] = 0;
  r->result_kept = 0;
  eep_backup_remove(r);
  r->state = DS_IDLE;
  dl_end_job(r, DL_STATUS_DONE, "");
}

}  // namespace

bool dl_request(DownloadChannel* r, uint16_t command, const uint8_t* payload, uint32_t length,
                uint32_t answer_length, uint8_t next_state) {
  r->answer_in = 0;
  if (r->fresh_job) {
    // A late answer to an exchange of an earlier job must not answer this job's first request.
    link_purge_rx(r->channel);
    r->fresh_job = 0;
  }
  if (xfer_receive(r->channel, command, r->answer, answer_length, 0, dl_answer_done) != 0) {
    fail(r, E_CONFIRM);
    return false;
  }
  if (xfer_send(r->channel, command, payload, length, 0, nullptr) != 0) {
    if (!dl_step_stopped()) fail(r, E_SEND);  // else a progress callback stopped the job
    return false;
  }
  r->state = DS_WAIT_ANSWER;
  r->next_state = next_state;
  return true;
}

void dl_end_job(DownloadChannel* r, StatusCode code, const char* text) {
  if ((r->process_flags & PF_EEP_MERGE) && r->memory_buffer != nullptr) {
    dl_free(r->memory_buffer);
    r->memory_buffer = nullptr;
  }
  if (r->wait_mode == DL_MODE_BLOCKING) {
    dl_signal_done(r->channel);
  } else if (r->wait_mode == DL_MODE_CALLBACK) {
    status_report(r->channel, code, text);
  }
}

void dl_state_machine(DownloadChannel* r) {
  switch (r->state) {
    case DS_IDLE: break;
    case DS_WAIT_ANSWER: wait_answer(r); break;
    case DS_WAIT_BOOT: wait_boot(r); break;
    case DS_BOOT_START: boot_start_step(r); break;
    case DS_BOOT_WAIT_USB: boot_wait_usb(r); break;
    case DS_PROT_CONF: prot_conf(r); break;
    case DS_BAUD_CHANGE: baud_change(r); break;
    case DS_FLASH_ID: flash_id(r); break;
    case DS_CFI_1: cfi_1(r); break;
    case DS_CFI_2: cfi_2(r); break;
    case DS_BOOT_DONE: boot_done(r); break;
    case DS_AT_MODE: break;
    case DS_RESET: reset_step(r); break;
    case DS_RESET_WAIT: reset_wait(r); break;
    case DS_END_OF_PROCESS: end_of_process(r); break;
    case DS_FAILED: failed(r); break;
    case DS_DONE: done(r); break;
    default:
      if (r->state >= DS_JOB_START && r->state <= DS_EEP_MERGE && r->state != 36) dl_job_state(r);
      break;
  }
}

// ---- Reports -------------------------------------------------------------------------------------

void dl_report_progress(uint8_t channel, int32_t percent) {
  DownloadChannel* r = dl_find_channel(channel);
  if (r == nullptr) return;
  const uint16_t value = uint16_t(std::clamp<int32_t>(percent, 0, 100));
  if (value == r->last_progress) return;
  r->last_progress = value;
  char text[8];
  std::snprintf(text, sizeof text, "%i", int(value));
  status_report(channel, DL_STATUS_PROGRESS, text);
}

uint32_t dl_percent(uint32_t done, uint32_t total) {
  if (total == 0) return 100;
  uint64_t d = done, t = total;
  if (total > 10000000) {
    d /= 1000;
    t /= 1000;
  }
  return uint32_t(std::min<uint64_t>(d * 100 / t, 0xFFFFFFFFu));
}

std::string dl_job_time_text(uint32_t ms) { return time_text(ms, I_JOB_MSEC, I_JOB_SEC, I_JOB_MIN_SEC); }

std::string dl_total_time_text(uint32_t ms) {
  return time_text(ms, I_TOTAL_MSEC, I_TOTAL_SEC, I_TOTAL_MIN_SEC);
}

void dl_report_job_time(uint8_t channel, uint32_t ms) {
  status_report(channel, DL_STATUS_MESSAGE, dl_job_time_text(ms).c_str());
}

void dl_report_total_time(uint8_t channel, uint32_t ms) {
  status_report(channel, DL_STATUS_MESSAGE, dl_total_time_text(ms).c_str());
}

std::string dl_prot_conf_text(const uint8_t* c) {
  std::string line = msg_template(MSG_KIND_INFO, I_USING);
  line += ": ";
  line += msg_template(MSG_KIND_INFO, c[2] ? I_FAST_CRC : I_NORMAL_CRC);
  line += ", ";
  line += msg_template(MSG_KIND_INFO, c[5] ? I_SKIPPING : I_WRITING_ALL);
  line += ", ";
  line += c[8] ? msg_template(MSG_KIND_INFO, I_DEBUG_INFO) : "";
  line += ", ";
  line += c[7] ? msg_template(MSG_KIND_INFO, I_CHECK_ERASE) : "";
  return line;
}

void dl_report_prot_conf(uint8_t channel, const uint8_t* c) {
  if (!dl_report(channel, DL_STATUS_MESSAGE, dl_prot_conf_text(c).c_str())) return;
  const int length = c[1] == 0 ? 2048 : int(c[1]) * 512;
  status_report(channel, DL_STATUS_DETAIL, msg_format(MSG_KIND_INFO, I_PACKAGE_LENGTH, length));
}

void dl_negotiate(uint8_t* c, const uint8_t* host) {
  c[1] = std::min(c[1], host[1]);
  for (uint32_t i = 2; i < CAPABILITY_BYTES; ++i)
    if (c[i] != host[i]) c[i] = 0;
}

void dl_prot_conf_payload(const BootInfo& info, uint8_t boot_done, uint8_t boot_result, uint8_t out[80]) {
  std::memcpy(out, info.bytes + 4, BOOT_INFO_LEN);
  out[76] = boot_done;
  out[77] = boot_result;
  out[78] = 0;
  out[79] = 0;
}
