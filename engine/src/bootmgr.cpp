// Boot manager: the channels' boot contexts, the dispatch of a boot to its sequence by chipset, and
// the error and information lines of the boot.
#include "bootmgr.h"

#include <cstring>

#include "bootseq.h"
#include "channel.h"
#include "link.h"
#include "messages.h"

namespace {

// Indexed by the channel number itself. boot_open refuses channel 0, so slot 0 stays null and the
// loops that start at 0 pass over it.
BootContext* g_contexts[MAX_CHANNEL + 1];
uint32_t g_context_count;

void poll_nothing(BootContext*) {}
// Never null, so boot_poll calls it untested. A start on one channel switches it for the contexts
// of all channels.
void (*g_active_sequence)(BootContext*) = poll_nothing;

uint8_t g_capabilities[MAX_CHANNEL + 1][CAPABILITY_BYTES];

bool in_range(uint8_t channel) { return channel >= 1 && channel <= MAX_CHANNEL; }

// Each byte is widened before its shift, so a top byte of 0x80 or more can't reach a sign bit: 08
// 00 00 00 gives 8.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void free_context(uint8_t channel) {
  BootContext* c = g_contexts[channel];
  if (!c) return;
  // Must come before dl_free: the context holds the pointer to the loader copy and the flag that
  // says it is owned.
  boot_seq_release_image(c);
  dl_free(c);
  g_contexts[channel] = nullptr;
  --g_context_count;
}

}  // namespace

uint16_t bootinfo_status(const BootInfo& info) { return uint16_t(info.bytes[0] | info.bytes[1] << 8); }
uint32_t bootinfo_boot_mode(const BootInfo& info) { return le32(info.bytes + 4); }
uint32_t bootinfo_ebl_major(const BootInfo& info) { return le32(info.bytes + 8); }
uint32_t bootinfo_ebl_minor(const BootInfo& info) { return le32(info.bytes + 12); }

void bootinfo_version_text(const BootInfo& info, char out[33]) {
  std::memcpy(out, info.bytes + 16, 32);
  out[32] = 0;
}

// Clears the slots without freeing them, so contexts still open have to go through boot_exit
// first.
void boot_init() {
  std::memset(g_contexts, 0, sizeof g_contexts);
  g_context_count = 0;
  std::memset(g_capabilities, 0, sizeof g_capabilities);
  for (auto& byte : Engine->HostCapabilities) byte = 0;
  g_active_sequence = poll_nothing;
}

void boot_exit() {
  for (uint8_t channel = 0; channel <= MAX_CHANNEL; ++channel) free_context(channel);
  g_context_count = 0;
  g_active_sequence = poll_nothing;
}

void boot_poll() {
  // Each slot is read afresh, so a context that a callback closed earlier in the pass is skipped.
  for (uint8_t channel = 0; channel <= MAX_CHANNEL; ++channel)
    if (g_contexts[channel]) g_active_sequence(g_contexts[channel]);
}

uint16_t boot_open(uint8_t channel) {
  if (!in_range(channel)) return BOOT_NO_CONTEXT;
  if (link_last_result(channel) != LINK_ACTIVATED) return BOOT_LINK_NOT_ACTIVE;
  if (g_contexts[channel]) {
    // A second open keeps the context, idle and with no timer running.
    boot_reset(channel);
    return BOOT_CREATED;
  }
  auto* c = static_cast<BootContext*>(dl_alloc(sizeof(BootContext)));
  if (!c) return BOOT_NO_MEMORY;
  // Zeroed own_copy and image mean that a reset or close before the first boot has no loader copy
  // to free.
  std::memset(c, 0, sizeof *c);
  c->channel = channel;
  c->state = BS_IDLE;
  g_contexts[channel] = c;
  ++g_context_count;
  return BOOT_CREATED;
}

// Closing a channel that has no context also gives BOOT_DELETED.
uint16_t boot_close(uint8_t channel) {
  if (!in_range(channel)) return BOOT_NO_CONTEXT;
  free_context(channel);
  return BOOT_DELETED;
}

uint16_t boot_reset(uint8_t channel) {
  BootContext* c = in_range(channel) ? g_contexts[channel] : nullptr;
  if (!c) return BOOT_NO_CONTEXT;
  // Send and receive completions return at once on an idle context, so a late one can't revive the
  // boot.
  c->state = BS_IDLE;
  // A boot timer left running would later write its time-out into whatever job the channel runs.
  timer_stop(&c->boot_timer);
  timer_stop(&c->resend_timer);
  boot_seq_release_image(c);
  return BOOT_STARTED;
}

// A result other than BOOT_STARTED comes back without a call of done.
uint16_t boot_start(uint8_t channel, const BootRequest* request, BootInfo* info, BootDoneFn done) {
  BootContext* c = in_range(channel) ? g_contexts[channel] : nullptr;
  if (!c) return BOOT_NO_CONTEXT;
  // Only the pointer is kept, and later polls read the loaders through it, so the request must
  // outlive the boot.
  c->request = request;
  if (info) std::memset(info, 0, sizeof *info);
  c->info = info;
  c->done = done;
  // Without a target config the chipset is 0, which has no table row and ends as
  // BOOT_CHIPSET_UNSUPPORTED.
  const uint32_t chipset = request && request->target_config ? le32(request->target_config) : 0;
  const ChipsetBoot* chip = boot_chipset(chipset);
  if (!chip) return BOOT_CHIPSET_UNSUPPORTED;
  // Set before the start, since sequence B takes its expected PSI acknowledge from it.
  c->chip = chip;
  if (chip->sequence == BootSequence::A) {
    g_active_sequence = boot_seq_a_poll;
    return boot_seq_a_start(c);
  }
  g_active_sequence = boot_seq_b_poll;
  return boot_seq_b_start(c);
}

// Sets the text only; ending the boot is left to the caller.
void boot_error(uint8_t channel, uint16_t error_index) {
  dl_set_error_text(channel, msg_format(MSG_KIND_ERROR, error_index, int(channel)));
}

bool boot_info(uint8_t channel, uint16_t info_index) {
  return dl_report(channel, DL_STATUS_DETAIL, msg_format(MSG_KIND_INFO, info_index, int(channel)));
}

bool boot_verbose(uint8_t channel, uint16_t info_index) {
  return dl_report(channel, DL_STATUS_MESSAGE, msg_format(MSG_KIND_INFO, info_index, int(channel)));
}

// Completions look the context up by channel, so one freed in the meantime shows as null.
BootContext* boot_context(uint8_t channel) { return in_range(channel) ? g_contexts[channel] : nullptr; }

uint8_t* channel_capabilities(uint8_t channel) { return g_capabilities[channel <= MAX_CHANNEL ? channel : 0]; }
