// Download channel records: the job records and the list the worker walks, channel opening and
// closing across all layers, the job set-ups with their file and header checks, AT mode, and the
// completions of the lower layers.
#include "channel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "bootseq.h"
#include "fileio.h"
#include "link.h"
#include "messages.h"
#include "packet.h"
#include "sha1.h"
#include "transfer.h"

namespace {

// ErrorTexts and InfoTexts of this layer.
constexpr uint16_t E_CHANNEL_RANGE = 51;
constexpr uint16_t E_PORT_NOT_OPENED = 52;
constexpr uint16_t E_OPENED_TWICE = 54;
constexpr uint16_t E_NO_CHANNEL = 55;
constexpr uint16_t E_HEADER_VERSION = 57;
constexpr uint16_t E_NO_MEMORY = 58;
constexpr uint16_t E_NOT_IDLE = 60;
constexpr uint16_t E_FILE_NOT_FOUND = 61;
constexpr uint16_t E_FILE_ERROR = 62;
constexpr uint16_t E_MEMORY_MAP = 70;
constexpr uint16_t E_NOT_AT_MODE = 73;
constexpr uint16_t E_AT_STOP = 74;
constexpr uint16_t E_NOT_IDLE_CHANNEL = 75;
constexpr uint16_t E_DFFS_STATIC_ALONE = 78;
constexpr uint16_t E_DFFS_DYNAMIC_ALONE = 79;
constexpr uint16_t E_SIGNATURE_FAILED = 81;
constexpr uint16_t E_SIGNATURE_MISSING = 82;
constexpr uint16_t E_ERASE_ALL_NOR = 85;
constexpr uint16_t I_OPENED = 50;
constexpr uint16_t I_CLOSED = 51;
constexpr uint16_t I_START_BOOT = 52;
constexpr uint16_t I_START_DOWNLOAD = 59;
constexpr uint16_t I_START_UPLOAD = 60;
constexpr uint16_t I_READING_SW_VERSION = 77;
constexpr uint16_t I_UPDATE_EEPROM = 81;

constexpr uint32_t HEADER_SIZE = PRG_HEADER_SIZE;
constexpr uint32_t TARGET_CONFIG_END = 220;
constexpr uint32_t DATA_OFFSET_AT = 28;  // where a header image holds its own length
constexpr uint32_t PIECE = 0x4000000;  // 64 MiB: the largest region of a binary or erase job
constexpr uint32_t ERASE_PIECE = PIECE - 2;

constexpr uint32_t AT_SEND_MAX = 0xFFFF;  // the most bytes one AT send takes
// A job's first progress report is always sent: no percent reads as the last one.
constexpr uint16_t NO_PROGRESS = 0xFFFF;


// The channel list: newest first, with the round-robin cursor of dl_poll.
DownloadChannel* g_newest;
DownloadChannel* g_cursor;
uint32_t g_record_count;
uint32_t g_idle_count;

// The record dl_poll steps, what its stop count was, and the record if it was closed in the step.
DownloadChannel* g_stepping;
uint32_t g_stepping_stops;
DownloadChannel* g_closed_in_step;

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Fills LoadRegions with the spans; every other region is not in use.
void set_regions(PrgHeader& h, const RegionSpan* spans, uint32_t count) {
  for (uint32_t i = 0; i < PRG_LOAD_REGION_COUNT; ++i) {
    if (i < count) h.LoadRegions[i] = {spans[i].start, spans[i].length, spans[i].length, 0};
    else h.LoadRegions[i].UsedLength = 0;
  }
}

void say(char* status, const char* text) { msg_copy_text(status, text); }

template <typename... Args>
JobStartResult refuse(char* status, uint16_t error_index, const Args&... args) {
  say(status, msg_format(MSG_KIND_ERROR, error_index, args...));
  return JOB_FAILED;
}

void report_line(uint8_t channel, uint16_t info_index, const char* arg) {
  status_report(channel, DL_STATUS_MESSAGE, msg_format(MSG_KIND_INFO, info_index, arg));
}

void free_block(uint8_t*& block) {
  dl_free(block);
  block = nullptr;
}

void free_merge_buffer(DownloadChannel* r) {
  if ((r->process_flags & PF_EEP_MERGE) && r->memory_buffer) free_block(r->memory_buffer);
}

void close_files(DownloadChannel* r) {
  if (r->boot_file) file_close(r->boot_file);
  if (r->job_file) file_close(r->job_file);
  r->boot_file = nullptr;
  r->job_file = nullptr;
}

// Stops whatever the channel's layers are doing, keeping their records. A channel in AT mode also
// leaves it, or the link would keep handing the phone's bytes to the AT receiver.
void reset_layers(uint8_t channel) {
  dl_note_stop(channel);
  const DownloadChannel* r = dl_find_channel(channel);
  if (r && r->state == DS_AT_MODE) link_at_stop(channel);
  boot_reset(channel);
  link_reset(channel);
  pkt_reset(channel);
  xfer_reset_channel(channel);
}

// Opens a file to read: a refusal's text when it cannot, a file not there told apart.
FileHandle open_to_read(const std::string& name, char* status) {
  FileHandle f = file_open(name.c_str(), FILE_MODE_READ);
  if (!f) {
    if (file_open_missing()) refuse(status, E_FILE_NOT_FOUND, name.c_str());
    else refuse(status, E_FILE_ERROR, file_failure_text(name.c_str()));
  }
  return f;
}

// Reads `count` bytes at `position` of a file. Gives false with the refusal's text.
bool read_file_at(const std::string& name, uint32_t position, void* into, uint32_t count, char* status) {
  FileHandle f = open_to_read(name, status);
  if (!f) return false;
  bool ok = file_seek(f, position) == 0 && file_read(f, into, count) == 0;
  if (!ok) refuse(status, E_FILE_ERROR, file_failure_text(name.c_str()));
  if (file_close(f) != 0 && ok) {
    refuse(status, E_FILE_ERROR, file_failure_text(name.c_str()));
    ok = false;
  }
  return ok;
}

// Reads a header and applies the format rule of its use; on a refusal `into` is left alone.
bool read_header(const std::string& name, PrgUse use, PrgHeader& into, char* status) {
  return prg_load_header(name.c_str(), use, &into, status);
}

// What a job set-up hands to the record once every check has passed.
struct JobPlan {
  std::string job_file_name;
  PrgHeader job_header;
  uint32_t flags = 0;
  uint32_t start = 0, length = 0, file_position = 0;
  uint8_t region_index = 0, parts_left = 0;
  uint32_t scratch_word = 0;
  uint8_t* memory_buffer = nullptr;
  bool sets_new_eep_version = false;
  uint16_t new_eep_version = 0;
  bool sets_update_names = false;
  std::string dep_file_name, prefix;
  uint8_t state = DS_IDLE;
};

// The common opening of a job set-up: the record must exist and be idle.
DownloadChannel* open_setup(uint8_t channel, char* status, bool update_text = false) {
  DownloadChannel* r = dl_find_channel(channel);
  if (!r) {
    refuse(status, E_NO_CHANNEL, int(channel));
    return nullptr;
  }
  if (r->state != DS_IDLE) {
    if (update_text) refuse(status, E_NOT_IDLE_CHANNEL, int(channel));
    else refuse(status, E_NOT_IDLE);
    return nullptr;
  }
  return r;
}

JobStartResult commit(DownloadChannel* r, JobPlan& plan, uint8_t wait_mode) {
  r->result_text[0] = 0;
  r->result_kept = 0;
  r->result_code = 0;
  r->last_progress = NO_PROGRESS;
  r->job_file_name = plan.job_file_name;
  r->job_header = plan.job_header;
  r->process_flags = plan.flags;
  r->start_address = plan.start;
  r->length = plan.length;
  r->file_position = plan.file_position;
  r->region_index = plan.region_index;
  r->parts_left = plan.parts_left;
  r->scratch_word = plan.scratch_word;
  r->memory_buffer = plan.memory_buffer;
  if (plan.sets_new_eep_version) r->new_eep_version = plan.new_eep_version;
  if (plan.sets_update_names) {
    r->dep_file_name = plan.dep_file_name;
    r->prefix = plan.prefix;
  }
  r->eep_backup_file.clear();
  r->state = plan.state;
  r->fresh_job = 1;
  r->wait_mode = wait_mode;
  return wait_mode == DL_MODE_BLOCKING ? JOB_WAIT : JOB_STARTED;
}

// The checks that several set-ups share, in the order the set-ups apply them.
bool memory_map_check(const DownloadChannel* r, const JobPlan& plan, char* status) {
  if (prg_memory_maps_equal(&r->boot_header, &plan.job_header))
    return true;
  refuse(status, E_MEMORY_MAP, r->boot_file_name.c_str(), plan.job_file_name.c_str());
  return false;
}

void region_mark(JobPlan& plan) {
  if (prg_has_region_table(&plan.job_header)) {
    plan.flags |= PF_REGIONS;
    plan.region_index = 0;
  }
}

void force_preerase(JobPlan& plan) {
  if (Engine->ForcePreErase) plan.flags |= PF_PREERASE;
}

void split_id(JobPlan& plan) {
  if (plan.job_header.PrgFormat & PRG_FORMAT_SPLIT_ID) plan.flags |= PF_SPLIT_ID;
}

// The FLS boot-loader digest check: SHA-1 over the covered data must equal BootDigest.
bool boot_digest_check(const JobPlan& plan, char* status) {
  if (plan.job_header.BootDigestPresent == 0) return true;
  const uint32_t length = plan.job_header.DigestDataLength;
  if (length == 0) {
    refuse(status, E_SIGNATURE_MISSING);
    return false;
  }
  auto* block = static_cast<uint8_t*>(dl_alloc(length));
  if (!block) {
    refuse(status, E_NO_MEMORY);
    return false;
  }
  const uint32_t position = prg_file_position(&plan.job_header, plan.job_header.DigestDataAddr);
  bool ok = read_file_at(plan.job_file_name, position, block, length, status);
  if (ok) {
    Sha1Context sha;
    uint32_t h[5];
    sha1_reset(&sha);
    sha1_input(&sha, block, length);
    ok = sha1_result(&sha, h) && std::equal(h, h + 5, plan.job_header.BootDigest);
    if (!ok) refuse(status, E_SIGNATURE_FAILED);
  }
  dl_free(block);
  return ok;
}

// The set-ups of the four file downloads share their first steps.
enum class FileJob { Fls, Eep, Dffs, Cust };

JobStartResult setup_file_download(uint8_t channel, const char* file, FileJob kind, uint8_t option, uint8_t wait_mode,
                                   char* status) {
  DownloadChannel* r = open_setup(channel, status);
  if (!r) return JOB_FAILED;
  JobPlan plan;
  plan.job_file_name = file ? file : "";
  report_line(channel, I_START_DOWNLOAD, plan.job_file_name.c_str());
  if (!(r = open_setup(channel, status))) return JOB_FAILED;  // the callback may have closed it
  if (!read_header(plan.job_file_name, PRG_USE_JOB, plan.job_header, status)) return JOB_FAILED;
  const PrgHeader& h = plan.job_header;
  const uint32_t format = h.PrgFormat;
  plan.state = DS_JOB_START;
  switch (kind) {
    case FileJob::Fls: {
      if (!memory_map_check(r, plan, status) || !boot_digest_check(plan, status)) return JOB_FAILED;
      region_mark(plan);
      force_preerase(plan);
      if (Engine->ForceWholeAreaErase) plan.flags |= PF_ERASE_AREA;
      plan.flags |= PF_FLS;
      uint8_t word[4];
      if (!read_file_at(plan.job_file_name, h.DataOffset + 4, word, 4, status)) return JOB_FAILED;
      plan.scratch_word = le32(word);
      const FlsEraseRule erase = dl_fls_erase_rule(std::memcmp(word, "USBL", 4) == 0,
                                                   Engine->EraseMode, h.NandFlash);
      if (erase.error) return refuse(status, erase.error);
      plan.flags |= erase.flags;
      uint8_t version[2];
      if (!read_file_at(plan.job_file_name, prg_file_position(&h, h.SwEepVersionAddr), version, 2,
                        status))
        return JOB_FAILED;
      plan.sets_new_eep_version = true;
      plan.new_eep_version = uint16_t(version[0] | version[1] << 8);
      plan.start = h.LoadAddress;
      plan.length = h.DataLength;
      plan.file_position = h.DataOffset;
      break;
    }
    case FileJob::Eep:
      if (!r->boot_header.NandFlash && !memory_map_check(r, plan, status)) return JOB_FAILED;
      region_mark(plan);
      force_preerase(plan);
      plan.flags |= PF_EEP;
      if (option == 1) plan.flags |= PF_EEP_TEST_MODE;
      split_id(plan);
      plan.start = h.EepStart;
      plan.length = h.EepLength;
      plan.file_position = h.DataOffset;
      break;
    case FileJob::Dffs: {
      region_mark(plan);
      force_preerase(plan);
      split_id(plan);
      plan.flags |= PF_DFFS | PF_HOST_CHECKSUM;
      const DffsParts parts = dl_dffs_parts(option, format);
      if (parts.error) return refuse(status, parts.error);
      plan.flags |= parts.flags;
      plan.parts_left = parts.parts_left;
      plan.start = h.DffsStart + h.DffsDataOffset;
      plan.length = h.DffsLength;
      plan.file_position = h.DataOffset + h.DffsDataOffset;
      break;
    }
    case FileJob::Cust:
      region_mark(plan);
      force_preerase(plan);
      split_id(plan);
      plan.start = h.CustStart;
      plan.length = h.DataLength;
      plan.file_position = h.DataOffset;
      break;
  }
  return commit(r, plan, wait_mode);
}

void copy_header(PrgHeader& to, const PrgHeader& from) { to = from; }

void no_completion(uint8_t) {}

// The next piece of an AT send longer than one link send, once the link has written the last one.
void continue_at_send(DownloadChannel* r) {
  if (r->at_pending_sent >= r->at_pending.size() || link_state(r->channel) != LINK_IDLE) return;
  const size_t left = r->at_pending.size() - r->at_pending_sent;
  const uint16_t n = uint16_t(left < AT_SEND_MAX ? left : AT_SEND_MAX);
  link_at_send(r->channel, r->at_pending.data() + r->at_pending_sent, n, no_completion);
  r->at_pending_sent += n;
  if (r->at_pending_sent >= r->at_pending.size()) r->at_pending.clear();
}

// Hands an accepted boot to the record: its header, line actions and loader copies (null: the
// built-in loaders).
JobStartResult commit_boot(DownloadChannel* r, const PrgHeader& header, ControlSignals* signals,
                           uint8_t* const loaders[2], const uint32_t lengths[2], uint8_t wait_mode) {
  dl_free_psi(r);
  r->boot_line_actions = signals;
  r->result_text[0] = 0;
  r->result_kept = 0;
  r->result_code = 0;
  r->last_progress = NO_PROGRESS;
  r->current_eep_version = 0;
  r->new_eep_version = 0;
  copy_header(r->boot_header, header);
  r->psi_copy = loaders[0];
  r->ebl_copy = loaders[1];
  r->boot_request = {r->boot_header.TargetConfig, loaders[0], loaders[0] ? lengths[0] : 0, loaders[1],
                     loaders[1] ? lengths[1] : 0};
  r->process_flags = 0;
  r->state = DS_BOOT_START;
  r->fresh_job = 1;
  r->wait_mode = wait_mode;
  return wait_mode == DL_MODE_BLOCKING ? JOB_WAIT : JOB_STARTED;
}

}  // namespace

// --- The channel list ---

void dl_list_init() {
  // The lower layers' texts go into the channel's result text; the transfer layer adds its answer
  // time-out to the packet hooks when it comes.
  link_set_hooks({dl_set_error_text, dl_at_received});
  pkt_set_hooks({dl_set_error_text, nullptr});
  g_newest = nullptr;
  g_cursor = nullptr;
  g_record_count = 0;
  g_idle_count = 0;
  g_stepping = nullptr;
  g_closed_in_step = nullptr;
}

void dl_list_exit() {
  while (g_newest) {
    DownloadChannel* r = g_newest;
    g_newest = r->older;
    dl_free_psi(r);
    free_merge_buffer(r);
    close_files(r);
    delete r;
  }
  dl_list_init();
}

DownloadChannel* dl_find_channel(uint8_t channel) {
  for (DownloadChannel* r = g_newest; r; r = r->older)
    if (r->channel == channel) return r;
  return nullptr;
}

void dl_poll() {
  if (!g_newest) {
    Engine->AllIdleFlag = 1;
    g_idle_count = 0;
    return;
  }
  if (!g_cursor) g_cursor = g_newest;
  DownloadChannel* r = g_cursor;
  if (r->state == DS_IDLE) ++g_idle_count;
  if (r->state == DS_AT_MODE) continue_at_send(r);
  g_stepping = r;
  g_stepping_stops = dl_stop_count(r->channel);
  dl_state_machine(r);
  g_stepping = nullptr;
  if (g_closed_in_step) {
    // Closed from a callback during its step: the delete has already moved the cursor on.
    delete g_closed_in_step;
    g_closed_in_step = nullptr;
    return;
  }
  g_cursor = r->older;
  if (g_cursor) return;
  g_cursor = g_newest;
  // A job handed over after its channel's turn in this cycle keeps the worker awake.
  bool all_idle = g_idle_count == g_record_count;
  for (DownloadChannel* c = g_newest; c && all_idle; c = c->older) all_idle = c->state == DS_IDLE;
  Engine->AllIdleFlag = all_idle ? 1 : 0;
  if (!all_idle) dl_wake_worker();
  g_idle_count = 0;
}

bool dl_channel_create(uint8_t channel, char* status) {
  if (dl_find_channel(channel)) {
    refuse(status, E_OPENED_TWICE, int(channel));
    return false;
  }
  // Value-initialised: every field of a new record starts zeroed.
  auto* r = new (std::nothrow) DownloadChannel{};
  if (!r) {
    refuse(status, E_NO_MEMORY);
    return false;
  }
  dl_channel_init(channel, r, status);
  stopwatch_start(&r->job_stopwatch);
  // A reset or end of process on a channel that never booted reports the time since its opening.
  stopwatch_start(&r->total_stopwatch);
  r->older = g_newest;
  if (g_newest) g_newest->newer = r;
  g_newest = r;
  g_cursor = r;
  ++g_record_count;
  dl_wake_worker();
  return true;
}

bool dl_channel_delete(uint8_t channel, char* status) {
  DownloadChannel* r = dl_find_channel(channel);
  if (!r) {
    refuse(status, E_NO_CHANNEL, int(channel));
    return false;
  }
  dl_free_psi(r);
  free_merge_buffer(r);
  close_files(r);
  if (r->newer) r->newer->older = r->older;
  else g_newest = r->older;
  if (r->older) r->older->newer = r->newer;
  dl_note_stop(channel);
  if (r == g_stepping) g_closed_in_step = r;
  else delete r;
  --g_record_count;
  g_idle_count = 0;
  g_cursor = g_newest;
  dl_wake_worker();
  return true;
}

void dl_channel_init(uint8_t channel, DownloadChannel* r, char* status) {
  r->channel = channel;
  r->state = DS_IDLE;
  r->wait_mode = 0;
  r->port_name.clear();
  r->control_port_name.clear();
  r->boot_file_name.clear();
  r->job_file_name.clear();
  r->result_text[0] = 0;
  r->result_kept = 0;
  r->boot_file = nullptr;
  r->job_file = nullptr;
  r->psi_copy = nullptr;
  r->ebl_copy = nullptr;
  r->process_flags = 0;
  r->answer_in = 0;
  r->boot_done = 0;
  r->at_pending.clear();
  r->at_pending_sent = 0;
  if (status) status[0] = 0;
}

void dl_free_psi(DownloadChannel* r) {
  free_block(r->psi_copy);
  free_block(r->ebl_copy);
  r->boot_request.psi = nullptr;
  r->boot_request.psi_length = 0;
  r->boot_request.ebl = nullptr;
  r->boot_request.ebl_length = 0;
}

// --- Completions and the error path ---

void dl_fail(DownloadChannel* r, const char* text) {
  if (r->result_text[0] == 0) msg_copy_text(r->result_text, text);
  r->result_code = JOB_FAILED;
  r->state = DS_FAILED;
}

void dl_set_error_text(uint8_t channel, const char* text) {
  DownloadChannel* r = dl_find_channel(channel);
  if (r && !r->result_kept && text && text[0]) msg_copy_text(r->result_text, text);
}

void dl_answer_done(uint8_t channel, uint8_t error, const char* text) {
  DownloadChannel* r = dl_find_channel(channel);
  if (!r) return;
  r->answer_in = 1;
  r->answer_error = error;
  // The transfer layer's text is the general one: a lower layer's own reason stays.
  if (error && r->result_text[0] == 0) dl_set_error_text(channel, text);
}

void dl_boot_done(uint8_t channel, uint8_t code, BootInfo*) {
  DownloadChannel* r = dl_find_channel(channel);
  if (!r) return;
  if (code == BOOT_DONE_SYNC_SENT) {
    dl_apply_control_lines(channel, r->boot_line_actions, "");
  } else if (code == BOOT_DONE_SYNC_PHASE) {
    dl_apply_control_lines(channel, r->boot_line_actions, "^");
  } else {
    r->boot_result = code;
    r->boot_done = 1;
    // The boot has ended: nothing reads the loader copies any more, and the caller's line record
    // need not stay valid.
    dl_free_psi(r);
    r->boot_line_actions = nullptr;
  }
}

void dl_apply_control_lines(uint8_t channel, ControlSignals* signals, const char* phase) {
  if (!signals) return;
  const int rts = dl_signal_level(signals->RtsAction, phase);
  if (rts >= 0) link_set_rts(channel, uint8_t(rts));
  const int dtr = dl_signal_level(signals->DtrAction, phase);
  if (dtr >= 0) link_set_dtr(channel, uint8_t(dtr));
  uint8_t dsr = 0;
  // Without an open port the DSR state reads as off.
  signals->DsrState = link_get_dsr(channel, &dsr) == 0 && dsr ? 1 : 0;
}

uint8_t dl_fetch_result(uint8_t channel, char* status) {
  DownloadChannel* r = dl_find_channel(channel);
  if (!r) return uint8_t(refuse(status, E_NO_CHANNEL, int(channel)));
  say(status, r->result_text);
  return r->result_code;
}

JobStartResult dl_abort(uint8_t channel, char* status) {
  DownloadChannel* r = dl_find_channel(channel);
  if (!r) return refuse(status, E_NO_CHANNEL, int(channel));
  reset_layers(channel);
  dl_free_psi(r);
  r->boot_line_actions = nullptr;
  free_merge_buffer(r);
  close_files(r);
  // The port names stay: a USB channel opens its port again by name at its next boot.
  const std::string port = r->port_name, control = r->control_port_name;
  dl_channel_init(channel, r, status);
  r->port_name = port;
  r->control_port_name = control;
  dl_job_replaced(channel);  // a caller blocked on the aborted job returns
  return JOB_STARTED;
}

void dl_at_received(uint8_t channel, uint16_t count) {
  DownloadChannel* r = dl_find_channel(channel);
  if (!r || r->state != DS_AT_MODE) return;
  if (count == 0) {
    status_report(channel, DL_STATUS_AT_DATA, "AT Receive ERROR");
    return;
  }
  const uint32_t n = count < DL_ANSWER_SIZE ? count : DL_ANSWER_SIZE;
  std::memcpy(r->payload, r->answer, n);
  r->payload[n] = 0;
  status_report(channel, DL_STATUS_AT_DATA, reinterpret_cast<const char*>(r->payload));
}

bool dl_usb_mode() { return link_usb_mode(); }

bool dl_step_stopped() { return g_stepping && dl_stop_count(g_stepping->channel) != g_stepping_stops; }

// --- Opening and closing ---

JobStartResult dl_open_channel(uint8_t channel, const char* port_name, const char* control_port_name,
                               uint32_t baud_rate, char* status) {
  if (channel == 0 || channel > MAX_CHANNEL) return refuse(status, E_CHANNEL_RANGE, int(channel));
  // A channel that is open already stays as it is: neither the engine's USB mode nor its port change.
  if (dl_find_channel(channel)) return refuse(status, E_OPENED_TWICE, int(channel));
  const std::string name = port_name ? port_name : "";
  if (name.size() >= sizeof(LinkPortName::name)) return refuse(status, E_PORT_NOT_OPENED, name.c_str());
  const bool usb = name.find("USB") != std::string::npos;
  link_set_usb_mode(usb);
  // A USB port appears only when the phone is there: the boot opens it by name later.
  LinkPortName request{};
  std::snprintf(request.name, sizeof request.name, "%s", usb ? "InvalidPortName" : name.c_str());
  request.baud_rate = baud_rate;
  const uint16_t opened = link_open(channel, request);
  if (!usb && opened != LINK_OPENED && opened != LINK_ALREADY_OPEN)
    return refuse(status, E_PORT_NOT_OPENED, name.c_str());
  if (status) status[0] = 0;
  if (!dl_channel_create(channel, status)) return JOB_FAILED;
  // From here a failing step takes back what this opening made, so the channel can be opened again.
  bool ok = xfer_open(channel, status);
  if (ok) ok = pkt_open(channel) == 0;
  if (ok) ok = link_activate(channel) == LINK_ACTIVATED;
  if (ok) ok = boot_open(channel) == BOOT_CREATED;
  if (!ok) {
    char ignored[DL_TEXT_SIZE];
    boot_close(channel);
    pkt_close(channel);
    xfer_close(channel, ignored);
    dl_channel_delete(channel, ignored);
    link_close_port(channel);
    link_close(channel);
    return JOB_FAILED;
  }
  DownloadChannel* r = dl_find_channel(channel);
  r->port_name = name;
  r->control_port_name = control_port_name ? control_port_name : "";
  r->baud_rate = baud_rate;
  say(status, msg_format(MSG_KIND_INFO, I_OPENED, int(channel)));
  return JOB_STARTED;
}

JobStartResult dl_close_channel(uint8_t channel, char* status) {
  // A channel closed in the middle of a job stops its layers first, so every record can go.
  if (DownloadChannel* r = dl_find_channel(channel)) {
    reset_layers(channel);
    r->state = DS_IDLE;
    dl_job_replaced(channel);
  }
  if (!dl_channel_delete(channel, status)) return JOB_FAILED;
  if (!xfer_close(channel, status)) return JOB_FAILED;
  if (pkt_close(channel) != 0) return JOB_FAILED;
  if (boot_close(channel) != BOOT_DELETED) return JOB_FAILED;
  if (link_close_port(channel) != LINK_PORT_CLOSED) return JOB_FAILED;
  if (link_close(channel) != LINK_CLOSED) return JOB_FAILED;
  say(status, msg_format(MSG_KIND_INFO, I_CLOSED, int(channel)));
  return JOB_STARTED;
}

// --- AT mode ---

JobStartResult dl_at_start(uint8_t channel, char* status) {
  DownloadChannel* r = dl_find_channel(channel);
  if (!r) return refuse(status, E_CHANNEL_RANGE, int(channel));
  if (r->state != DS_IDLE) return refuse(status, E_NOT_IDLE_CHANNEL, int(channel));
  if (link_at_start(channel, r->answer, DL_ANSWER_SIZE) != 0) return JOB_FAILED;
  r->state = DS_AT_MODE;
  if (status) status[0] = 0;
  return JOB_STARTED;
}

JobStartResult dl_at_stop(uint8_t channel, char* status) {
  DownloadChannel* r = dl_find_channel(channel);
  if (!r) return refuse(status, E_CHANNEL_RANGE, int(channel));
  if (r->state != DS_AT_MODE) return refuse(status, E_NOT_AT_MODE, int(channel));
  if (link_at_stop(channel) != 0) return refuse(status, E_AT_STOP);
  r->at_pending.clear();
  r->state = DS_IDLE;
  if (status) status[0] = 0;
  return JOB_STARTED;
}

JobStartResult dl_at_send(uint8_t channel, const uint8_t* data, uint32_t length, char* status) {
  DownloadChannel* r = dl_find_channel(channel);
  if (!r) return refuse(status, E_CHANNEL_RANGE, int(channel));
  if (r->state != DS_AT_MODE) return refuse(status, E_NOT_AT_MODE, int(channel));
  // The link copies the bytes, so the caller may reuse its buffer at once. What one send cannot take
  // waits in the record and follows piece by piece once the link is idle again (dl_poll).
  const uint32_t n = data ? (length < AT_SEND_MAX ? length : AT_SEND_MAX) : 0;
  r->at_pending.clear();
  r->at_pending_sent = 0;
  if (data && length > n) r->at_pending.assign(data + n, data + length);
  link_at_send(channel, data, uint16_t(n), no_completion);
  if (status) status[0] = 0;
  return JOB_STARTED;
}

// --- Job set-ups ---

JobStartResult dl_setup_boot(uint8_t channel, const char* boot_file, ControlSignals* signals, uint8_t wait_mode,
                             char* status) {
  DownloadChannel* r = open_setup(channel, status);
  if (!r) return JOB_FAILED;
  const std::string name = boot_file ? boot_file : "";
  PrgHeader header;
  if (!read_header(name, PRG_USE_BOOT_FILE, header, status)) return JOB_FAILED;
  // The loaders of the file, read now through one open of it; a refusal frees them and leaves the
  // record as it was.
  uint8_t* loaders[2] = {nullptr, nullptr};
  const uint32_t offsets[2] = {header.PsiOffset, header.EblOffset};
  const uint32_t lengths[2] = {header.PsiLength, header.EblLength};
  FileHandle f = open_to_read(name, status);
  if (!f) return JOB_FAILED;
  // A record that reaches past the end of the file is refused before any memory is taken for it, as
  // its short read would be: its length may be anything up to 4 GiB. (0: the size is unknown.)
  const uint32_t file_length = file_size(f);
  bool ok = true;
  for (int i = 0; ok && i < 2; ++i) {
    if (lengths[i] == 0 || file_length == 0 || uint64_t(offsets[i]) + lengths[i] <= file_length) continue;
    refuse(status, E_FILE_ERROR, (name + ": end of file").c_str());
    ok = false;
  }
  for (int i = 0; ok && i < 2; ++i) {
    if (lengths[i] == 0) continue;
    loaders[i] = static_cast<uint8_t*>(dl_alloc(lengths[i]));
    if (!loaders[i]) {
      refuse(status, E_NO_MEMORY);
      ok = false;
    } else if (file_seek(f, offsets[i]) != 0 || file_read(f, loaders[i], lengths[i]) != 0) {
      refuse(status, E_FILE_ERROR, file_failure_text(name.c_str()));
      ok = false;
    }
  }
  if (file_close(f) != 0 && ok) {
    refuse(status, E_FILE_ERROR, file_failure_text(name.c_str()));
    ok = false;
  }
  if (!ok) {
    dl_free(loaders[0]);
    dl_free(loaders[1]);
    return JOB_FAILED;
  }
  r->boot_file_name = name;
  return commit_boot(r, header, signals, loaders, lengths, wait_mode);
}

JobStartResult dl_setup_boot_bin(uint8_t channel, const uint8_t* header_image, uint8_t wait_mode, char* status) {
  DownloadChannel* r = open_setup(channel, status);
  if (!r) return JOB_FAILED;
  status_report(channel, DL_STATUS_MESSAGE, msg_format(MSG_KIND_INFO, I_START_BOOT));
  if (!(r = open_setup(channel, status))) return JOB_FAILED;  // the callback may have closed it
  if (!header_image) return refuse(status, E_HEADER_VERSION);
  // The image fills a zeroed header, so no byte of an earlier boot's header survives; an image too
  // short to hold the target configuration is refused.
  const uint32_t data_offset = le32(header_image + DATA_OFFSET_AT);
  if (data_offset < TARGET_CONFIG_END) return refuse(status, E_HEADER_VERSION);
  PrgHeader header;
  prg_decode(header_image, data_offset < HEADER_SIZE ? data_offset : HEADER_SIZE, &header);
  if (!prg_format_ok(header.PrgFormat, PRG_USE_BUILT_IN)) return refuse(status, E_HEADER_VERSION);
  uint8_t* no_loaders[2] = {nullptr, nullptr};
  const uint32_t no_lengths[2] = {0, 0};
  return commit_boot(r, header, nullptr, no_loaders, no_lengths, wait_mode);
}

JobStartResult dl_setup_download_fls(uint8_t channel, const char* file, uint8_t wait_mode, char* status) {
  return setup_file_download(channel, file, FileJob::Fls, 0, wait_mode, status);
}

JobStartResult dl_setup_download_eep(uint8_t channel, const char* file, uint8_t test_mode, uint8_t wait_mode,
                                     char* status) {
  return setup_file_download(channel, file, FileJob::Eep, test_mode, wait_mode, status);
}

JobStartResult dl_setup_download_dffs(uint8_t channel, const char* file, uint8_t part, uint8_t wait_mode,
                                      char* status) {
  return setup_file_download(channel, file, FileJob::Dffs, part, wait_mode, status);
}

JobStartResult dl_setup_download_cust(uint8_t channel, const char* file, uint8_t wait_mode, char* status) {
  return setup_file_download(channel, file, FileJob::Cust, 0, wait_mode, status);
}

JobStartResult dl_setup_update_eeprom(uint8_t channel, const char* dep_file, const char* prefix, const char* ref_file,
                               uint8_t wait_mode, char* status) {
  DownloadChannel* r = open_setup(channel, status, true);
  if (!r) return JOB_FAILED;
  JobPlan plan;
  plan.sets_update_names = true;
  plan.dep_file_name = dep_file ? dep_file : "";
  plan.prefix = prefix ? prefix : "";
  plan.job_file_name = ref_file ? ref_file : "";
  report_line(channel, I_UPDATE_EEPROM, plan.dep_file_name.c_str());
  if (!(r = open_setup(channel, status, true))) return JOB_FAILED;  // the callback may have closed it
  if (!read_header(plan.job_file_name, PRG_USE_JOB, plan.job_header, status) || !memory_map_check(r, plan, status))
    return JOB_FAILED;
  region_mark(plan);
  force_preerase(plan);
  plan.flags |= PF_TO_MEMORY | PF_FROM_MEMORY | PF_EEP_MERGE | PF_HOST_CHECKSUM;
  const uint32_t length = plan.job_header.EepLength;
  plan.memory_buffer = static_cast<uint8_t*>(dl_alloc(size_t(length) + 20));
  if (!plan.memory_buffer) return refuse(status, E_NO_MEMORY);
  plan.start = plan.job_header.EepStart;
  plan.length = length + (length & 1);
  plan.state = DS_UPLOAD_START;
  return commit(r, plan, wait_mode);
}

JobStartResult dl_setup_upload_bin(uint8_t channel, uint32_t start, uint32_t length, const char* file,
                            uint8_t header_from_file, uint8_t wait_mode, char* status) {
  DownloadChannel* r = open_setup(channel, status);
  if (!r) return JOB_FAILED;
  JobPlan plan;
  plan.job_file_name = file ? file : "";
  report_line(channel, I_START_UPLOAD, plan.job_file_name.c_str());
  if (!(r = open_setup(channel, status))) return JOB_FAILED;  // the callback may have closed it
  if (header_from_file) {
    if (!read_header(plan.job_file_name, PRG_USE_JOB, plan.job_header, status)) return JOB_FAILED;
  } else {
    copy_header(plan.job_header, r->boot_header);
  }
  plan.flags = PF_HOST_CHECKSUM;
  plan.job_header.LoadRegions[0] = {0, 0xFFFFFFFF, 0xFFFFFFFF, 0};
  plan.start = start;
  plan.length = length;
  plan.file_position = 0;
  plan.state = DS_UPLOAD_START;
  return commit(r, plan, wait_mode);
}

JobStartResult dl_setup_download_bin(uint8_t channel, uint32_t start, uint32_t length, uint32_t file_offset,
                              const char* image_file, const char* header_file, uint8_t wait_mode, char* status) {
  DownloadChannel* r = open_setup(channel, status);
  if (!r) return JOB_FAILED;
  JobPlan plan;
  plan.job_file_name = image_file ? image_file : "";
  if (header_file) {
    report_line(channel, I_START_DOWNLOAD, plan.job_file_name.c_str());
    if (!(r = open_setup(channel, status))) return JOB_FAILED;  // the callback may have closed it
    if (!read_header(header_file, PRG_USE_JOB, plan.job_header, status)) return JOB_FAILED;
  } else {
    copy_header(plan.job_header, r->boot_header);
  }
  if (length == 0) {
    FileHandle f = open_to_read(plan.job_file_name, status);
    if (!f) return JOB_FAILED;
    const uint32_t size = file_size(f);
    file_close(f);
    // An offset at or past the end would leave a length that wraps round to nearly 4 GiB.
    if (file_offset >= size) return refuse(status, E_FILE_ERROR, (plan.job_file_name + ": end of file").c_str());
    length = size - file_offset;
  }
  plan.flags = PF_REGIONS | PF_BIN_IMAGE | PF_HOST_CHECKSUM;
  force_preerase(plan);
  RegionSpan spans[4];
  set_regions(plan.job_header, spans, dl_split_binary(start, length, spans));
  plan.start = start;
  plan.length = length;
  plan.file_position = file_offset;
  plan.state = DS_JOB_START;
  return commit(r, plan, wait_mode);
}

JobStartResult dl_setup_erase(uint8_t channel, uint32_t start, uint32_t length, uint8_t reread_header,
                              uint8_t wait_mode, char* status) {
  DownloadChannel* r = open_setup(channel, status);
  if (!r) return JOB_FAILED;
  JobPlan plan;
  plan.job_file_name = r->job_file_name;
  if (reread_header) {
    report_line(channel, I_START_DOWNLOAD, r->boot_file_name.c_str());
    if (!(r = open_setup(channel, status))) return JOB_FAILED;  // the callback may have closed it
    if (!read_header(r->boot_file_name, PRG_USE_JOB, plan.job_header, status)) return JOB_FAILED;
  } else {
    copy_header(plan.job_header, r->boot_header);
  }
  plan.flags = PF_REGIONS | PF_PREERASE | PF_ERASE_ONLY;
  if (length == 0) {
    start = r->boot_header.FlashStart;
    length = r->boot_header.FlashLength - 2;
  }
  RegionSpan spans[4];
  set_regions(plan.job_header, spans, dl_split_erase(start, length, spans));
  plan.start = start;
  plan.length = length;
  plan.state = DS_JOB_START;
  return commit(r, plan, wait_mode);
}

JobStartResult dl_setup_sw_version_read(uint8_t channel, const char* file, uint8_t* file_data, uint8_t* target_data,
                                 uint16_t size, uint8_t wait_mode, char* status) {
  JobPlan plan;
  plan.job_file_name = file ? file : "";
  DownloadChannel* r = open_setup(channel, status);
  if (!r) return JOB_FAILED;
  status_report(channel, DL_STATUS_MESSAGE, msg_format(MSG_KIND_INFO, I_READING_SW_VERSION));
  if (!(r = open_setup(channel, status))) return JOB_FAILED;  // the callback may have closed it
  if (!read_header(plan.job_file_name, PRG_USE_JOB, plan.job_header, status)) return JOB_FAILED;
  if (file_data) prg_copy_sw_version_data(&plan.job_header, file_data, size);
  plan.flags = PF_TO_MEMORY;
  plan.memory_buffer = target_data;
  plan.start = plan.job_header.SwVersionAddr;
  plan.length = size;
  plan.state = DS_UPLOAD_START;
  return commit(r, plan, wait_mode);
}

JobStartResult dl_setup_reset(uint8_t channel, uint8_t mode, uint8_t p1, uint8_t p2, uint8_t p3, uint8_t wait_mode,
                              char* status) {
  DownloadChannel* r = dl_find_channel(channel);
  if (!r) return refuse(status, E_NO_CHANNEL, int(channel));
  // A job that runs is replaced: its layers stop first, so the reset request finds them free.
  if (r->state != DS_IDLE) {
    reset_layers(channel);
    dl_job_replaced(channel);
  }
  r->payload[0] = mode;
  r->payload[1] = p1;
  r->payload[2] = p2;
  r->payload[3] = p3;
  r->state = DS_RESET;
  r->wait_mode = wait_mode;
  return wait_mode == DL_MODE_BLOCKING ? JOB_WAIT : JOB_STARTED;
}

JobStartResult dl_setup_end_of_process(uint8_t channel, uint8_t wait_mode, char* status) {
  DownloadChannel* r = dl_find_channel(channel);
  if (!r) return refuse(status, E_NO_CHANNEL, int(channel));
  if (r->state != DS_IDLE) {
    reset_layers(channel);
    dl_job_replaced(channel);
  }
  r->payload[0] = 0;
  r->payload[1] = 0;
  r->state = DS_END_OF_PROCESS;
  r->wait_mode = wait_mode;
  return wait_mode == DL_MODE_BLOCKING ? JOB_WAIT : JOB_STARTED;
}

// --- Rules ---

namespace {
uint32_t split(uint32_t start, uint32_t length, uint32_t full_piece, uint32_t tail_cut, RegionSpan out[4]) {
  uint32_t n = length <= PIECE ? 1 : length <= 2 * PIECE ? 2 : length <= 3 * PIECE ? 3 : 4;
  for (uint32_t i = 0; i + 1 < n; ++i) out[i] = {start + i * PIECE, full_piece};
  const uint32_t rest = length - (n - 1) * PIECE;
  uint32_t last = rest;
  if (n > 1) last = rest >= tail_cut ? rest - tail_cut : 2;  // never a length that wraps round
  out[n - 1] = {start + (n - 1) * PIECE, last};
  return n;
}
}  // namespace

uint32_t dl_split_binary(uint32_t start, uint32_t length, RegionSpan out[4]) {
  return split(start, length, PIECE, 0, out);
}

uint32_t dl_split_erase(uint32_t start, uint32_t length, RegionSpan out[4]) {
  return split(start, length, ERASE_PIECE, 2, out);
}

int dl_signal_level(uint8_t action, const char* phase) {
  // Rows: SIGNAL_NONE, SIGNAL_SET_0, SIGNAL_SET_1, SIGNAL_PULSE_0, SIGNAL_PULSE_1; columns: the phase
  // text does not, or does, begin with "^".
  static const int8_t levels[5][2] = {{-1, -1}, {0, 0}, {1, 1}, {0, 1}, {1, 0}};
  if (action >= 5) return -1;
  return levels[action][phase && phase[0] == '^' ? 1 : 0];
}

FlsEraseRule dl_fls_erase_rule(bool usb_loader_image, uint32_t erase_mode, uint32_t nand_flash) {
  if (usb_loader_image) return {0, 0};
  if (erase_mode == 1) return nand_flash ? FlsEraseRule{PF_ERASE_ALL, 0} : FlsEraseRule{0, E_ERASE_ALL_NOR};
  return {PF_ERASE_DYN_EEP, 0};
}

DffsParts dl_dffs_parts(uint8_t part, uint32_t prg_format) {
  const bool has_parts = (prg_format & PRG_FORMAT_DFFS_PARTS) != 0;
  switch (part) {
    case 1: return has_parts ? DffsParts{PF_DFFS_STATIC, 1, 0} : DffsParts{0, 0, E_DFFS_STATIC_ALONE};
    case 2: return has_parts ? DffsParts{PF_DFFS_DYNAMIC, 1, 0} : DffsParts{0, 0, E_DFFS_DYNAMIC_ALONE};
    case 3: return {PF_DFFS_STATIC | PF_DFFS_DYNAMIC, uint8_t(has_parts ? 1 : 0), 0};
    default: return {0, 0, 0};
  }
}
