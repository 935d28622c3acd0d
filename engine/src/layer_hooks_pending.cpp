// Hooks of the layers whose modules are not in the engine yet; each module takes its own out of
// this file when it arrives.
#include "core.h"
#include "channel.h"
#include "layer_hooks.h"
#include "messages.h"

void boot_init() {}
void dl_list_init() {}
void xfer_init() {}

void boot_poll() {}
void xfer_poll() {}
// With no channel records every pass is idle.
void dl_poll() { Engine->AllIdleFlag = 1; }

void boot_exit() {}
void xfer_exit() {}
void dl_list_exit() {}

// Channel records and job set-ups: no record can be made yet, so every channel is one that was
// never opened, and every set-up refuses as it refuses such a channel.
namespace {
JobStartResult no_record(uint8_t channel, char* status) {
  msg_copy_text(status, msg_format(MSG_KIND_ERROR, 55, channel));
  return JOB_FAILED;
}
JobStartResult not_open_for_at(uint8_t channel, char* status) {
  msg_copy_text(status, msg_format(MSG_KIND_ERROR, 51, channel));
  return JOB_FAILED;
}
}  // namespace

JobStartResult dl_open_channel(uint8_t, const char*, const char*, uint32_t, char* status) {
  status[0] = 0;  // the step that fails words no text
  return JOB_FAILED;
}
JobStartResult dl_close_channel(uint8_t channel, char* status) { return no_record(channel, status); }
JobStartResult dl_setup_boot(uint8_t channel, const char*, ControlSignals*, uint8_t, char* status) {
  return no_record(channel, status);
}
JobStartResult dl_setup_boot_bin(uint8_t channel, const uint8_t*, uint8_t, char* status) {
  return no_record(channel, status);
}
JobStartResult dl_setup_download_fls(uint8_t channel, const char*, uint8_t, char* status) {
  return no_record(channel, status);
}
JobStartResult dl_setup_download_eep(uint8_t channel, const char*, uint8_t, uint8_t, char* status) {
  return no_record(channel, status);
}
JobStartResult dl_setup_download_dffs(uint8_t channel, const char*, uint8_t, uint8_t, char* status) {
  return no_record(channel, status);
}
JobStartResult dl_setup_download_cust(uint8_t channel, const char*, uint8_t, char* status) {
  return no_record(channel, status);
}
JobStartResult dl_setup_update_eeprom(uint8_t channel, const char*, const char*, const char*, uint8_t, char* status) {
  return no_record(channel, status);
}
JobStartResult dl_setup_upload_bin(uint8_t channel, uint32_t, uint32_t, const char*, uint8_t, uint8_t, char* status) {
  return no_record(channel, status);
}
JobStartResult dl_setup_download_bin(uint8_t channel, uint32_t, uint32_t, uint32_t, const char*, const char*, uint8_t,
                                     char* status) {
  return no_record(channel, status);
}
JobStartResult dl_setup_erase(uint8_t channel, uint32_t, uint32_t, uint8_t, uint8_t, char* status) {
  return no_record(channel, status);
}
JobStartResult dl_setup_sw_version_read(uint8_t channel, const char*, uint8_t*, uint8_t*, uint16_t, uint8_t,
                                        char* status) {
  return no_record(channel, status);
}
JobStartResult dl_setup_reset(uint8_t channel, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, char* status) {
  return no_record(channel, status);
}
JobStartResult dl_setup_end_of_process(uint8_t channel, uint8_t, char* status) { return no_record(channel, status); }
JobStartResult dl_abort(uint8_t channel, char* status) { return no_record(channel, status); }
JobStartResult dl_at_start(uint8_t channel, char* status) { return not_open_for_at(channel, status); }
JobStartResult dl_at_stop(uint8_t channel, char* status) { return not_open_for_at(channel, status); }
JobStartResult dl_at_send(uint8_t channel, const uint8_t*, uint32_t, char* status) {
  return not_open_for_at(channel, status);
}
uint8_t dl_fetch_result(uint8_t channel, char* status) {
  no_record(channel, status);
  return 2;
}
void dl_apply_control_lines(uint8_t, ControlSignals* signals, const char*) { signals->DsrState = 0; }
