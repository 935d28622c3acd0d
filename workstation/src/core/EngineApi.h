// The engine functions the workstation calls, reached through one table so that tests can give the
// workstation an engine that answers what they need (odd version texts, refusals, jobs that end on
// cue). By default every entry is the real engine's export of the same name.
#pragma once

#include "ZelkEngine.h"

struct TEngineApi {
  decltype(&ZELK_DL_get_dll_version) get_dll_version;
  decltype(&ZELK_DL_force_target_reset) force_target_reset;
  decltype(&ZELK_DL_end_of_process) end_of_process;
  decltype(&ZELK_DL_set_dll_parameter) set_dll_parameter;
  decltype(&ZELK_DL_dll_get_parameter) dll_get_parameter;
  decltype(&ZELK_DL_init_callback) init_callback;
  decltype(&ZELK_DL_open_comm_port) open_comm_port;
  decltype(&ZELK_DL_close_comm_port) close_comm_port;
  decltype(&ZELK_DL_boot_target) boot_target;
  decltype(&ZELK_DL_boot_bin_target) boot_bin_target;
  decltype(&ZELK_DL_set_get_control_signal) set_get_control_signal;
  decltype(&ZELK_DL_download_fls_file) download_fls_file;
  decltype(&ZELK_DL_download_eep_file) download_eep_file;
  decltype(&ZELK_DL_download_dffs_file) download_dffs_file;
  decltype(&ZELK_DL_download_cust_file) download_cust_file;
  decltype(&ZELK_DL_update_static_eeprom) update_static_eeprom;
  decltype(&ZELK_DL_upload_bin_image) upload_bin_image;
  decltype(&ZELK_DL_download_bin_image) download_bin_image;
  decltype(&ZELK_DL_erase_image) erase_image;
  decltype(&ZELK_DL_abort_process) abort_process;
  decltype(&ZELK_DL_start_AT_mode) start_AT_mode;
  decltype(&ZELK_DL_stop_AT_mode) stop_AT_mode;
  decltype(&ZELK_DL_AT_send) AT_send;
};

// The table in use.
TEngineApi& EngineApi();
// The real engine's functions.
TEngineApi RealEngineApi();
// Puts the real engine's functions back.
void ResetEngineApi();
