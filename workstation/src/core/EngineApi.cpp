// The engine functions the workstation calls, by default the real engine's exports.
#include "EngineApi.h"

TEngineApi RealEngineApi() {
  return TEngineApi{
      ZELK_DL_get_dll_version,   ZELK_DL_force_target_reset, ZELK_DL_end_of_process,
      ZELK_DL_set_dll_parameter, ZELK_DL_dll_get_parameter,  ZELK_DL_init_callback,
      ZELK_DL_open_comm_port,    ZELK_DL_close_comm_port,    ZELK_DL_boot_target,
      ZELK_DL_boot_bin_target,   ZELK_DL_set_get_control_signal, ZELK_DL_download_fls_file,
      ZELK_DL_download_eep_file, ZELK_DL_download_dffs_file, ZELK_DL_download_cust_file,
      ZELK_DL_update_static_eeprom, ZELK_DL_upload_bin_image, ZELK_DL_download_bin_image,
      ZELK_DL_erase_image,       ZELK_DL_abort_process,      ZELK_DL_start_AT_mode,
      ZELK_DL_stop_AT_mode,      ZELK_DL_AT_send,
  };
}

TEngineApi& EngineApi() {
  static TEngineApi api = RealEngineApi();
  return api;
}

void ResetEngineApi() { EngineApi() = RealEngineApi(); }
