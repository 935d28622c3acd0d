// The exported ZELK_DL_ functions: argument checks, the lock frame around the channel set-ups and
// the wait of blocking mode, the parameter store, the callback, the version text, the file
// checksum and the two functions that are not implemented.
#include <cstring>

#include "ZelkEngine.h"
#include "channel.h"
#include "core.h"
#include "messages.h"
#include "prgheader.h"

namespace {

constexpr const char* VERSION_TEXT = "2.26.QLM5.6,1.17";

// Message indexes used here.
constexpr uint32_t E_NOT_IMPLEMENTED = 0;
constexpr uint32_t E_CHANNEL_RANGE = 51;
constexpr uint32_t E_NO_CHANNEL = 55;
constexpr uint32_t E_NO_MEMORY = 58;

// The caller's StatusBuffer, or a scratch one when the caller gave none, so that nothing below
// ever writes through a null pointer.
class Status {
public:
  explicit Status(char* caller) : Buffer(caller ? caller : Scratch) {}
  char* get() { return Buffer; }

private:
  char Scratch[ZELK_STATUS_BUFFER_SIZE] = {};
  char* Buffer;
};

bool in_range(uint32_t channel) { return channel >= 1 && channel <= MAX_CHANNEL; }

// Writes an error text (under LoopMutex) and refuses.
template <typename... Args>
JobStartResult refuse(char* status, uint32_t index, const Args&... args) {
  msg_copy_text(status, msg_format(MSG_KIND_ERROR, index, args...));
  return JOB_FAILED;
}

// The refusal of a channel number that no record can have: numbers that do not fit the channel
// byte are out of range for every function; others are refused as the function's set-up refuses a
// channel without a record.
JobStartResult refuse_channel(uint32_t channel, uint32_t no_record_index, char* status) {
  if (channel > 0xFF) return refuse(status, E_CHANNEL_RANGE, channel);
  return refuse(status, no_record_index, channel);
}

enum class Kind { Synchronous, Job };

// The frame of every function that takes LoopMutex: wake the worker, run the set-up under the lock,
// and in blocking mode wait, outside the lock, for the end of this channel's job.
template <typename Setup>
int32_t locked_call(uint32_t channel, Kind kind, char* status, uint32_t no_record_index, Setup setup) {
  EngineState* e = Engine;
  if (!e) return DL_ERROR;
  JobStartResult result;
  uint32_t ticket = 0;
  BlockedCall blocked;  // released last, after the lock below
  {
    LoopLock lock(e->LoopMutex);
    dl_wake_worker();
    if (!in_range(channel)) {
      result = refuse_channel(channel, no_record_index, status);
    } else if (kind == Kind::Job && !e->WorkerRunning.load()) {
      result = refuse(status, E_NO_MEMORY);  // no worker would ever run the job
    } else {
      result = setup(static_cast<uint8_t>(channel), e->WaitMode.load());
      if (kind == Kind::Job && result != JOB_FAILED) ticket = dl_job_begin(static_cast<uint8_t>(channel));
      if (kind == Kind::Job && result == JOB_WAIT) blocked.hold(e);
    }
  }
  if (result == JOB_FAILED) return DL_ERROR;
  if (result == JOB_STARTED || kind != Kind::Job) return DL_OK;

  const JobWait end = dl_wait_job_end(static_cast<uint8_t>(channel), ticket);
  if (end == JobWait::EngineStopped) return DL_ERROR;
  LoopLock lock(e->LoopMutex);
  const uint8_t code = dl_fetch_result(static_cast<uint8_t>(channel), status);
  // A job that was aborted or replaced did not end well, whatever its record says now.
  return end == JobWait::Ended && code == 0 ? DL_OK : DL_ERROR;
}

// The two unimplemented functions: their failure goes to the callback on any channel, in either
// wait mode; the lock is held while the text is worded and sent (the message buffer is shared).
int32_t not_implemented(uint32_t channel, const char* name) {
  EngineState* e = Engine;
  if (!e) return DL_ERROR;
  LoopLock lock(e->LoopMutex);
  char text[ZELK_STATUS_BUFFER_SIZE];
  msg_copy_text(text, msg_format(MSG_KIND_ERROR, E_NOT_IMPLEMENTED, name));
  status_report(static_cast<uint8_t>(channel <= 0xFF ? channel : 0), DL_STATUS_FAILED, text);
  return DL_ERROR;
}

const char* text_or_empty(const char* text) { return text ? text : ""; }

uint8_t flag(uint32_t value) { return value != 0 ? 1 : 0; }

}  // namespace

extern "C" {

ZELK_EXPORT const char* ZELK_DL_get_dll_version(void) { return VERSION_TEXT; }

ZELK_EXPORT int32_t ZELK_DL_get_sw_version_data(uint32_t ChannelNo, const char* FileName, uint8_t* FileData,
                                                uint8_t* TargetData, uint16_t Size, char* StatusBuffer) {
  Status status(StatusBuffer);
  if (TargetData) {
    return locked_call(ChannelNo, Kind::Job, status.get(), E_NO_CHANNEL, [&](uint8_t ch, uint8_t mode) {
      return dl_setup_sw_version_read(ch, text_or_empty(FileName), FileData, TargetData, Size, mode, status.get());
    });
  }
  // Without a target buffer no channel is needed: only the file's header is read.
  EngineState* e = Engine;
  if (!e) return DL_ERROR;
  LoopLock lock(e->LoopMutex);
  PrgHeader header;
  if (!prg_load_header(text_or_empty(FileName), PRG_USE_JOB, &header, status.get())) return DL_ERROR;
  if (FileData) prg_copy_sw_version_data(&header, FileData, Size);
  return DL_OK;
}

ZELK_EXPORT int32_t ZELK_DL_force_target_reset(uint32_t ChannelNo, uint8_t Mode, uint8_t Param1, uint8_t Param2,
                                               uint8_t Param3, char* StatusBuffer) {
  Status status(StatusBuffer);
  return locked_call(ChannelNo, Kind::Job, status.get(), E_NO_CHANNEL, [&](uint8_t ch, uint8_t mode) {
    return dl_setup_reset(ch, Mode, Param1, Param2, Param3, mode, status.get());
  });
}

ZELK_EXPORT int32_t ZELK_DL_end_of_process(uint32_t ChannelNo, char* StatusBuffer) {
  Status status(StatusBuffer);
  return locked_call(ChannelNo, Kind::Job, status.get(), E_NO_CHANNEL,
                     [&](uint8_t ch, uint8_t mode) { return dl_setup_end_of_process(ch, mode, status.get()); });
}

ZELK_EXPORT int32_t ZELK_DL_set_dll_parameter(DllParameterId ParameterId, uint32_t Value) {
  EngineState* e = Engine;
  if (!e) return DL_ERROR;
  switch (ParameterId) {
    case DL_PARAM_WAIT_MODE:
      e->WaitMode = Value == 0 ? DL_MODE_CALLBACK : DL_MODE_BLOCKING;
      break;
    case DL_PARAM_BOOT_TIMEOUT:
      e->BootTimeout = Value;
      break;
    case DL_PARAM_ANSWER_TIMEOUT:
      e->AnswerTimeout = Value;
      break;
    case DL_PARAM_FORCE_PREERASE:
      e->ForcePreErase = flag(Value);
      break;
    case DL_PARAM_CODED_MESSAGES:
      msg_set_coded(Value != 0);
      break;
    case DL_PARAM_SKIP_EMPTY_BLOCKS:
      e->HostCapabilities[5] = flag(Value);
      break;
    case DL_PARAM_FAST_CRC:
      e->HostCapabilities[2] = flag(Value);
      break;
    case DL_PARAM_LOW_CPU:
      e->LowCpuFlag = flag(Value);
      break;
    case DL_PARAM_ERASE_MODE:
      if (Value > 2) return DL_ERROR;
      e->EraseMode = static_cast<uint8_t>(Value);
      break;
    case DL_PARAM_FILE_SIZE_CHECK:
      e->FileSizeCheck = flag(Value);
      break;
    case DL_PARAM_VERIFY_ERASE:
      e->HostCapabilities[7] = flag(Value);
      break;
    case DL_PARAM_TARGET_DEBUG:
      e->HostCapabilities[8] = flag(Value);
      break;
    case DL_PARAM_FORCE_WHOLE_AREA_ERASE:
      e->ForceWholeAreaErase = flag(Value);
      break;
    default:
      return DL_ERROR;
  }
  return DL_OK;
}

ZELK_EXPORT int32_t ZELK_DL_dll_get_parameter(uint32_t ParameterId, uint32_t* Result, const char* FileName) {
  if (ParameterId != DL_GET_PARAM_FILE_CHECKSUM) return DL_ERROR;
  const uint32_t checksum = FileName ? prg_file_checksum(FileName) : 0;
  if (Result) *Result = checksum;
  return DL_OK;
}

ZELK_EXPORT int32_t ZELK_DL_init_callback(StatusCallback Callback) {
  if (EngineState* e = Engine) e->Callback = Callback;
  return 0;
}

ZELK_EXPORT int32_t ZELK_DL_open_comm_port(uint32_t ChannelNo, const char* PortName, const char* ControlPortName,
                                           uint32_t BaudRate, char* StatusBuffer) {
  Status status(StatusBuffer);
  if (EngineState* e = Engine) e->OpenPortCount.fetch_add(1);
  return locked_call(ChannelNo, Kind::Synchronous, status.get(), E_CHANNEL_RANGE, [&](uint8_t ch, uint8_t) {
    return dl_open_channel(ch, text_or_empty(PortName), text_or_empty(ControlPortName), BaudRate, status.get());
  });
}

ZELK_EXPORT int32_t ZELK_DL_close_comm_port(uint32_t ChannelNo, char* StatusBuffer) {
  Status status(StatusBuffer);
  if (EngineState* e = Engine) {
    int32_t count = e->OpenPortCount.load();
    while (count > 0 && !e->OpenPortCount.compare_exchange_weak(count, count - 1)) {
    }
  }
  return locked_call(ChannelNo, Kind::Synchronous, status.get(), E_NO_CHANNEL, [&](uint8_t ch, uint8_t) {
    const JobStartResult r = dl_close_channel(ch, status.get());
    dl_job_replaced(ch);  // a blocking call still waiting on the channel's job gives up
    return r;
  });
}

ZELK_EXPORT int32_t ZELK_DL_boot_target(uint32_t ChannelNo, const char* BootFileName, ControlSignals* Signals,
                                        char* StatusBuffer) {
  Status status(StatusBuffer);
  return locked_call(ChannelNo, Kind::Job, status.get(), E_NO_CHANNEL, [&](uint8_t ch, uint8_t mode) {
    return dl_setup_boot(ch, text_or_empty(BootFileName), Signals, mode, status.get());
  });
}

ZELK_EXPORT int32_t ZELK_DL_boot_bin_target(uint32_t ChannelNo, const uint8_t* HeaderImage, ControlSignals*,
                                            char* StatusBuffer) {
  Status status(StatusBuffer);
  // A null image is refused by the set-up, after its channel checks.
  return locked_call(ChannelNo, Kind::Job, status.get(), E_NO_CHANNEL, [&](uint8_t ch, uint8_t mode) {
    return dl_setup_boot_bin(ch, HeaderImage, mode, status.get());
  });
}

ZELK_EXPORT int32_t ZELK_DL_set_get_control_signal(uint32_t ChannelNo, ControlSignals* Signals, const char* Phase) {
  if (!Signals) return DL_ERROR;
  EngineState* e = Engine;
  if (!e) return DL_ERROR;
  // Under the lock, so that the worker cannot close or reopen the channel's port meanwhile.
  LoopLock lock(e->LoopMutex);
  if (!in_range(ChannelNo)) {
    Signals->DsrState = 0;  // no such channel, so no port: the lines are left alone
    return DL_OK;
  }
  dl_apply_control_lines(static_cast<uint8_t>(ChannelNo), Signals, text_or_empty(Phase));
  return DL_OK;
}

ZELK_EXPORT int32_t ZELK_DL_download_fls_file(uint32_t ChannelNo, const char* FileName, char* StatusBuffer) {
  Status status(StatusBuffer);
  return locked_call(ChannelNo, Kind::Job, status.get(), E_NO_CHANNEL, [&](uint8_t ch, uint8_t mode) {
    return dl_setup_download_fls(ch, text_or_empty(FileName), mode, status.get());
  });
}

ZELK_EXPORT int32_t ZELK_DL_download_eep_file(uint32_t ChannelNo, const char* FileName, uint8_t TestMode,
                                              char* StatusBuffer) {
  Status status(StatusBuffer);
  return locked_call(ChannelNo, Kind::Job, status.get(), E_NO_CHANNEL, [&](uint8_t ch, uint8_t mode) {
    return dl_setup_download_eep(ch, text_or_empty(FileName), TestMode, mode, status.get());
  });
}

ZELK_EXPORT int32_t ZELK_DL_download_dffs_file(uint32_t ChannelNo, const char* FileName, uint8_t Part,
                                               char* StatusBuffer) {
  Status status(StatusBuffer);
  return locked_call(ChannelNo, Kind::Job, status.get(), E_NO_CHANNEL, [&](uint8_t ch, uint8_t mode) {
    return dl_setup_download_dffs(ch, text_or_empty(FileName), Part, mode, status.get());
  });
}

ZELK_EXPORT int32_t ZELK_DL_download_cust_file(uint32_t ChannelNo, const char* FileName, char* StatusBuffer) {
  Status status(StatusBuffer);
  return locked_call(ChannelNo, Kind::Job, status.get(), E_NO_CHANNEL, [&](uint8_t ch, uint8_t mode) {
    return dl_setup_download_cust(ch, text_or_empty(FileName), mode, status.get());
  });
}

ZELK_EXPORT int32_t ZELK_DL_upload_eep_file(uint32_t ChannelNo) {
  return not_implemented(ChannelNo, "ZELK_DL_upload_eep_file");
}

ZELK_EXPORT int32_t ZELK_DL_update_static_eeprom(uint32_t ChannelNo, const char* DepFileName, const char* Prefix,
                                                 const char* RefEepFileName, char* StatusBuffer) {
  Status status(StatusBuffer);
  return locked_call(ChannelNo, Kind::Job, status.get(), E_NO_CHANNEL, [&](uint8_t ch, uint8_t mode) {
    return dl_setup_update_eeprom(ch, text_or_empty(DepFileName), text_or_empty(Prefix),
                                  text_or_empty(RefEepFileName), mode, status.get());
  });
}

ZELK_EXPORT int32_t ZELK_DL_upload_bin_image(uint32_t ChannelNo, uint32_t StartAddress, uint32_t Length,
                                             const char* FileName, uint8_t HeaderFromFile, char* StatusBuffer) {
  Status status(StatusBuffer);
  return locked_call(ChannelNo, Kind::Job, status.get(), E_NO_CHANNEL, [&](uint8_t ch, uint8_t mode) {
    return dl_setup_upload_bin(ch, StartAddress, Length, text_or_empty(FileName), HeaderFromFile, mode,
                               status.get());
  });
}

ZELK_EXPORT int32_t ZELK_DL_download_bin_image(uint32_t ChannelNo, uint32_t StartAddress, uint32_t Length,
                                               uint32_t FileOffset, const char* ImageFileName,
                                               const char* HeaderFileName, char* StatusBuffer) {
  Status status(StatusBuffer);
  return locked_call(ChannelNo, Kind::Job, status.get(), E_NO_CHANNEL, [&](uint8_t ch, uint8_t mode) {
    return dl_setup_download_bin(ch, StartAddress, Length, FileOffset, text_or_empty(ImageFileName), HeaderFileName,
                                 mode, status.get());
  });
}

ZELK_EXPORT int32_t ZELK_DL_erase_image(uint32_t ChannelNo, uint32_t StartAddress, uint32_t Length,
                                        uint8_t RereadBootHeader, char* StatusBuffer) {
  Status status(StatusBuffer);
  return locked_call(ChannelNo, Kind::Job, status.get(), E_NO_CHANNEL, [&](uint8_t ch, uint8_t mode) {
    return dl_setup_erase(ch, StartAddress, Length, RereadBootHeader, mode, status.get());
  });
}

ZELK_EXPORT int32_t ZELK_DL_verify_flash_image(uint32_t ChannelNo) {
  return not_implemented(ChannelNo, "ZELK_DL_verify_flash_image");
}

ZELK_EXPORT int32_t ZELK_DL_abort_process(uint32_t ChannelNo, char* StatusBuffer) {
  Status status(StatusBuffer);
  return locked_call(ChannelNo, Kind::Synchronous, status.get(), E_NO_CHANNEL, [&](uint8_t ch, uint8_t) {
    const JobStartResult r = dl_abort(ch, status.get());
    if (r != JOB_FAILED) dl_job_replaced(ch);  // a blocking call waiting for the aborted job returns
    return r;
  });
}

ZELK_EXPORT int32_t ZELK_DL_start_AT_mode(uint32_t ChannelNo, char* StatusBuffer) {
  Status status(StatusBuffer);
  return locked_call(ChannelNo, Kind::Synchronous, status.get(), E_CHANNEL_RANGE,
                     [&](uint8_t ch, uint8_t) { return dl_at_start(ch, status.get()); });
}

ZELK_EXPORT int32_t ZELK_DL_stop_AT_mode(uint32_t ChannelNo, char* StatusBuffer) {
  Status status(StatusBuffer);
  return locked_call(ChannelNo, Kind::Synchronous, status.get(), E_CHANNEL_RANGE,
                     [&](uint8_t ch, uint8_t) { return dl_at_stop(ch, status.get()); });
}

ZELK_EXPORT int32_t ZELK_DL_AT_send(uint32_t ChannelNo, const uint8_t* Data, uint32_t Length, char* StatusBuffer) {
  Status status(StatusBuffer);
  return locked_call(ChannelNo, Kind::Synchronous, status.get(), E_CHANNEL_RANGE, [&](uint8_t ch, uint8_t) {
    return dl_at_send(ch, Data, Data ? Length : 0, status.get());
  });
}

ZELK_EXPORT int32_t ZELK_DL_set_external_file_handling(const FileFunctionTable* Table) {
  EngineState* e = Engine;
  if (!e) return 1;
  LoopLock lock(e->LoopMutex);
  dl_wake_worker();
  e->FileFunctions = Table;
  return 1;
}

}  // extern "C"
