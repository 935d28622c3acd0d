// Boot manager: one BootContext per open channel, the start of a boot with its done callback, and the
// one engine-wide active sequence whose state function boot_poll runs on every context.
#pragma once
#include <cstdint>
#include "core.h"

struct ChipsetBoot;

// The input of a boot; it lives in the channel's job record and is only read here.
struct BootRequest {
  const uint8_t* target_config;  // TargetConfig of the boot header (header bytes 48..219)
  const uint8_t* psi;            // null and 0: the built-in loader
  uint32_t psi_length;
  const uint8_t* ebl;
  uint32_t ebl_length;
};

constexpr uint32_t BOOT_INFO_SIZE = 80;
constexpr uint32_t BOOT_INFO_LEN = 76;  // bytes that the started EBL sends, stored from byte 4

// The boot's result buffer: u16 status (2 = booted), 2 spare bytes, then the EBL's 76 bytes:
// boot mode, EBL major, EBL minor (u32 little-endian each), version text (32), capability bytes (32).
struct BootInfo {
  uint8_t bytes[BOOT_INFO_SIZE];
};
static_assert(sizeof(BootInfo) == 80);

uint16_t bootinfo_status(const BootInfo& info);
uint32_t bootinfo_boot_mode(const BootInfo& info);
uint32_t bootinfo_ebl_major(const BootInfo& info);
uint32_t bootinfo_ebl_minor(const BootInfo& info);
// The version text, at most 32 characters, always terminated.
void bootinfo_version_text(const BootInfo& info, char out[33]);
inline uint8_t* bootinfo_capabilities(BootInfo& info) { return info.bytes + 48; }
inline const uint8_t* bootinfo_capabilities(const BootInfo& info) { return info.bytes + 48; }

// Done codes passed to the done callback.
enum BootDoneCode : uint8_t {
  BOOT_DONE_FAILED = 0,      // the error is in the channel's result text; no BootInfo
  BOOT_DONE_OK = 1,          // status 2 is in the BootInfo
  BOOT_DONE_SYNC_PHASE = 2,  // a chipset 1 or 7 ROM answered the sync
  BOOT_DONE_SYNC_SENT = 3,   // a sync went out (every resend too)
};
using BootDoneFn = void (*)(uint8_t channel, uint8_t code, BootInfo* info);

// Results of the manager's operations.
enum BootResult : uint16_t {
  BOOT_STARTED = 0,
  BOOT_LINK_NOT_ACTIVE = 1,
  BOOT_CREATED = 2,
  BOOT_NO_CONTEXT = 3,
  BOOT_NO_MEMORY = 4,
  BOOT_DELETED = 5,
  BOOT_CHIPSET_UNSUPPORTED = 7,
  BOOT_PURGE_FAILED = 8,
};

struct BootContext {
  uint8_t channel;
  const BootRequest* request;
  uint16_t state;
  uint16_t next_state;        // where a send completion goes
  uint16_t receive_step;      // the state whose receive is posted
  uint8_t transmit[4];        // sync bytes, PSI length header or EBL length being sent
  const uint8_t* image;       // loader being sent
  uint32_t image_length;
  uint32_t image_count;
  uint8_t image_checksum;
  uint8_t own_copy;           // the image is the sequence's own copy and is freed by it
  uint8_t answer[3];
  uint32_t answer_wanted;
  uint32_t answer_count;
  uint32_t send_count;
  BootInfo* info;
  TickTimer boot_timer;
  TickTimer resend_timer;
  uint32_t boot_timeout;
  uint32_t resend_period;
  BootDoneFn done;
  uint8_t length_width;       // sequence A: bytes of the EBL length (2 or 4)
  uint8_t first_answer;       // sequence A: the ROM's answer byte
  const ChipsetBoot* chip;
  uint8_t info_sink[BOOT_INFO_LEN];  // boot information when the caller gave no buffer
};

void boot_init();
void boot_exit();
void boot_poll();
uint16_t boot_open(uint8_t channel);
uint16_t boot_close(uint8_t channel);
uint16_t boot_reset(uint8_t channel);
uint16_t boot_start(uint8_t channel, const BootRequest* request, BootInfo* info, BootDoneFn done);
void boot_error(uint8_t channel, uint16_t error_index);
// Both give false when the callback stopped the channel's job: the caller leaves its context alone.
bool boot_info(uint8_t channel, uint16_t info_index);
bool boot_verbose(uint8_t channel, uint16_t info_index);

// The context of a channel, or null (for the sequences' completions).
BootContext* boot_context(uint8_t channel);

// The channels' negotiated capability bytes (nine per channel, slot 0 unused), cleared at load;
// the state machine fills them after the boot and the transfer layer sizes its packets from them.
constexpr uint32_t CAPABILITY_BYTES = 9;
uint8_t* channel_capabilities(uint8_t channel);
