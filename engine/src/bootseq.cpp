// Boot sequences A and B over the link layer's non-blocking send and receive jobs, the per-chipset
// handshake data and the choice among the built-in loader images.
#include "bootseq.h"

#include <cstring>

#include "bootmgr.h"
#include "builtin_loaders.h"
#include "channel.h"
#include "core.h"
#include "link.h"

namespace {

constexpr uint8_t PSI_TAG = 0x30;
constexpr uint32_t RESEND_PERIOD_MS = 20;
// Once the ROM has answered, the rest of a boot without a time-out of its own gets this long.
constexpr uint32_t LATER_STAGES_TIMEOUT_MS = 10000;

constexpr uint16_t E_TRANSMIT_BOOT_CODE = 201;
constexpr uint16_t E_BOOT_ACK_INVALID = 202;
constexpr uint16_t E_BOOT_ACK_TIMEOUT = 203;
constexpr uint16_t E_LOADING_PSI = 204;
constexpr uint16_t E_PSI_CHECKSUM = 205;
constexpr uint16_t E_LOADING_EBL = 206;
constexpr uint16_t E_EBL_VERSION_TIMEOUT = 208;
constexpr uint16_t E_FLUSH = 209;
constexpr uint16_t E_UNKNOWN = 211;
constexpr uint16_t E_NO_MEMORY = 212;
constexpr uint16_t E_UNEXPECTED = 220;
constexpr uint16_t E_NOT_STARTED = 221;
constexpr uint16_t E_RX_TIMEOUT = 223;
constexpr uint16_t I_SYNCHRONIZED = 199;
constexpr uint16_t I_INJECTING_PSI = 200;
constexpr uint16_t I_INJECTING_EBL = 201;

bool in_list(uint8_t byte, const uint8_t* list, size_t n) { return std::memchr(list, byte, n) != nullptr; }

RomAnswer judge_seq_a(const uint8_t* answer) {
  static const uint8_t rom_ready[] = {0xB0, 0xC0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
                                      0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6};
  if (in_list(answer[0], rom_ready, sizeof rom_ready)) return RomAnswer::Ready;
  if (answer[0] == 0x0B) return RomAnswer::Running;
  return RomAnswer::Ignore;
}

RomAnswer judge_chipset_8(const uint8_t* answer) {
  return (answer[0] & 0xF0) == 0x80 ? RomAnswer::Ready : RomAnswer::Ignore;
}

RomAnswer judge_chipsets_1_7(const uint8_t* answer) {
  if (answer[0] == 0x00) return RomAnswer::Ignore;
  if (answer[0] == 0x81 || answer[0] == 0xA0) return RomAnswer::Ready;
  return RomAnswer::Invalid;
}

// chipset, sequence, ROM answer bytes, judge, PSI length bytes, PSI acknowledge (sequence B),
// answer reported as a line phase
const ChipsetBoot CHIPSETS[] = {
    {1, BootSequence::B, 1, judge_chipsets_1_7, 1, 0xA5, true},
    {2, BootSequence::A, 1, judge_seq_a, 2, 0x01, false},
    {5, BootSequence::A, 1, judge_seq_a, 2, 0x01, false},
    {6, BootSequence::A, 1, judge_seq_a, 2, 0x01, false},
    {7, BootSequence::B, 1, judge_chipsets_1_7, 1, 0xA5, true},
    {8, BootSequence::B, 3, judge_chipset_8, 2, 0x01, false},
    {9, BootSequence::A, 1, judge_seq_a, 2, 0x01, false},
};

// Which built-in image a boot takes: the first row that matches.
enum class Condition : uint8_t { Always, FirstAnswer, ThirdAnswer, NandFlash };
struct ImageChoice {
  LoaderKind kind;
  uint32_t chipset;
  Condition condition;
  uint32_t low, high;  // the condition's value must lie in low..high
  uint8_t image;       // index into the built-in images
};

const ImageChoice IMAGE_CHOICES[] = {
    {LoaderKind::Psi, 2, Condition::Always, 0, 0, LOADER_PSI_A_C2},
    {LoaderKind::Psi, 5, Condition::Always, 0, 0, LOADER_PSI_A_C5},
    {LoaderKind::Psi, 6, Condition::Always, 0, 0, LOADER_PSI_A_C6},
    {LoaderKind::Psi, 9, Condition::FirstAnswer, 0xE2, 0xE6, LOADER_PSI_A_C9_SECOND},
    {LoaderKind::Psi, 9, Condition::Always, 0, 0, LOADER_PSI_A_C9_FIRST},
    {LoaderKind::Psi, 8, Condition::ThirdAnswer, 0x10, 0x1F, LOADER_PSI_B_C8_LONG},
    {LoaderKind::Psi, 8, Condition::Always, 0, 0, LOADER_PSI_B_C8},
    {LoaderKind::Psi, 1, Condition::Always, 0, 0, LOADER_PSI_B_C1_7},
    {LoaderKind::Psi, 7, Condition::Always, 0, 0, LOADER_PSI_B_C1_7},
    {LoaderKind::Ebl, 5, Condition::Always, 0, 0, LOADER_EBL_A_C5},
    {LoaderKind::Ebl, 6, Condition::NandFlash, 1, 1, LOADER_EBL_A_C6_NAND},
    {LoaderKind::Ebl, 6, Condition::Always, 0, 0, LOADER_EBL_A_C6},
    {LoaderKind::Ebl, 9, Condition::Always, 0, 0, LOADER_EBL_A_C9},
    {LoaderKind::Ebl, 8, Condition::Always, 0, 0, LOADER_EBL_B_C8},
    {LoaderKind::Ebl, 1, Condition::Always, 0, 0, LOADER_EBL_B_C1_7},
    {LoaderKind::Ebl, 7, Condition::Always, 0, 0, LOADER_EBL_B_C1_7},
};

EmbeddedLoader g_images[LOADER_IMAGE_COUNT];
bool g_images_ready = false;

void ensure_images() {
  if (g_images_ready) return;
  for (uint32_t i = 0; i < LOADER_IMAGE_COUNT; ++i) {
    const BuiltinLoaderImage& image = builtin_loader_image(i);
    g_images[i] = {image.name, image.data, image.length, boot_xor(image.data, image.length)};
  }
  g_images_ready = true;
}

// Sequence B's expected PSI acknowledge byte is engine-wide: the latest sequence B start sets it.
uint8_t g_seq_b_psi_ack = 0xA5;

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t chipset_of(const BootContext* c) {
  return c->request && c->request->target_config ? le32(c->request->target_config) : 0;
}
uint32_t nand_flash_of(const BootContext* c) {
  return c->request && c->request->target_config ? le32(c->request->target_config + 20) : 0;
}

bool has_psi(const BootContext* c) { return c->request && (c->request->psi || c->request->psi_length); }
bool has_ebl(const BootContext* c) { return c->request && (c->request->ebl || c->request->ebl_length); }

// What the two handshakes do differently whatever the chipset.
struct Sequence {
  BootSequence kind;
  uint8_t sync[2];
  uint8_t sync_length;
  uint8_t psi_ack_length;     // bytes read after the PSI checksum
  uint8_t ebl_answer_length;  // bytes read after the EBL checksum, not judged
};
const Sequence SEQ_A = {BootSequence::A, {0x41, 0x54}, 2, 1, 2};
const Sequence SEQ_B = {BootSequence::B, {0x55, 0x00}, 1, 2, 1};

// The sequence of the latest boot start runs every context, and its completions too.
const Sequence* g_active = &SEQ_A;

void free_own_copy(BootContext* c) {
  if (c->own_copy) {
    dl_free(const_cast<uint8_t*>(c->image));
    c->image = nullptr;
    c->own_copy = 0;
  }
}

// The end of a boot: one done callback, the context idle.
void finish(BootContext* c, uint8_t code) {
  timer_stop(&c->boot_timer);
  free_own_copy(c);
  c->state = BS_IDLE;
  BootInfo* info = nullptr;
  if (code == BOOT_DONE_OK && c->info) {
    c->info->bytes[0] = 2;
    c->info->bytes[1] = 0;
    info = c->info;
  }
  if (c->done) c->done(c->channel, code, info);
}

void fail(BootContext* c, uint16_t error_index) {
  if (error_index) boot_error(c->channel, error_index);
  c->state = BS_FAILED;
}

void arm_later_stages(BootContext* c) {
  if (c->boot_timeout == 0) {
    c->boot_timeout = LATER_STAGES_TIMEOUT_MS;
    timer_start_ms(&c->boot_timer, c->boot_timeout);
  }
}

void on_send_done(uint8_t channel) {
  BootContext* c = boot_context(channel);
  if (!c || c->state == BS_IDLE) return;
  c->state = c->next_state;
}

void send(BootContext* c, const uint8_t* bytes, uint32_t length, uint16_t next) {
  c->next_state = next;
  c->state = BS_WAIT_TX;
  link_send(c->channel, bytes, length, &c->send_count, on_send_done);
}

void on_sync_sent(uint8_t channel) {
  BootContext* c = boot_context(channel);
  if (!c || c->state == BS_IDLE) return;
  if (link_last_result(channel) != LINK_SEND_DONE) {
    c->state = BS_SYNC;
  } else if (g_active->kind == BootSequence::A && dl_usb_mode()) {
    c->state = BS_READ_ANSWER;
  } else {
    c->state = BS_SYNC_DONE;
  }
}

bool purge_rx(uint8_t channel) { return link_purge_rx(channel) == LINK_PURGE_DONE; }

void send_sync(BootContext* c, const Sequence& seq) {
  if (link_last_result(c->channel) == LINK_SEND_PENDING) return;
  if (!purge_rx(c->channel) || !purge_rx(c->channel)) {
    boot_error(c->channel, E_FLUSH);
    c->state = BS_SYNC;
    return;
  }
  c->resend_period = RESEND_PERIOD_MS;
  timer_start_ms(&c->resend_timer, c->resend_period);
  std::memcpy(c->transmit, seq.sync, seq.sync_length);
  c->state = BS_SYNC_SENDING;
  link_send(c->channel, c->transmit, seq.sync_length, &c->send_count, on_sync_sent);
  if (c->done) c->done(c->channel, BOOT_DONE_SYNC_SENT, c->info);
}

void on_received(uint8_t channel, uint32_t count);

void receive(BootContext* c, uint8_t* into, uint32_t length, uint16_t wait_state) {
  c->receive_step = c->state;
  c->answer_wanted = length;
  c->answer_count = 0;
  if (into == c->answer) std::memset(c->answer, 0, sizeof c->answer);
  c->state = wait_state;
  link_receive(c->channel, into, length, &c->answer_count, on_received);
}

uint8_t* info_target(BootContext* c) { return c->info ? c->info->bytes + 4 : c->info_sink; }

// Picks the loader to send: the caller's bytes, a copy of them, or the built-in image.
// Gives false (with the boot failed) when there is nothing to send or no room for the copy.
bool choose_loader(BootContext* c, LoaderKind kind, bool force_builtin, bool copy) {
  const bool from_request = !force_builtin && (kind == LoaderKind::Psi ? has_psi(c) : has_ebl(c));
  if (from_request) {
    const uint8_t* bytes = kind == LoaderKind::Psi ? c->request->psi : c->request->ebl;
    const uint32_t length = bytes ? (kind == LoaderKind::Psi ? c->request->psi_length : c->request->ebl_length) : 0;
    if (!boot_info(c->channel, kind == LoaderKind::Psi ? I_INJECTING_PSI : I_INJECTING_EBL)) return false;
    free_own_copy(c);
    if (copy) {
      uint8_t* own = static_cast<uint8_t*>(dl_alloc(length ? length : 1));
      if (!own) {
        fail(c, E_NO_MEMORY);
        return false;
      }
      if (length) std::memcpy(own, bytes, length);
      c->image = own;
      c->own_copy = 1;
    } else {
      c->image = bytes;
    }
    c->image_length = length;
    c->image_checksum = boot_xor(c->image, length);
    return true;
  }
  const EmbeddedLoader* image =
      boot_builtin_loader(kind, chipset_of(c), nand_flash_of(c), c->first_answer, c->answer[2]);
  if (!image) {
    // No image for this chipset (sequence A has no built-in EBL for chipset 2).
    fail(c, kind == LoaderKind::Psi ? E_LOADING_PSI : E_LOADING_EBL);
    return false;
  }
  c->image = image->data;
  c->image_length = image->length;
  c->image_checksum = image->checksum;
  return true;
}

// Sends the PSI length header: PSI_TAG and a 16-bit length, or the length's low byte alone.
void send_psi_header(BootContext* c, const Sequence& seq) {
  const uint8_t width = seq.kind == BootSequence::B && c->chip ? c->chip->psi_length_bytes : 2;
  const uint32_t limit = width == 1 ? 0xFFu : 0xFFFFu;
  if (c->image_length > limit) {
    // The phone would take a truncated length and misframe everything after it.
    free_own_copy(c);
    fail(c, E_LOADING_PSI);
    return;
  }
  uint32_t n = 0;
  if (width == 1) {
    c->transmit[n++] = uint8_t(c->image_length);
  } else {
    c->transmit[n++] = PSI_TAG;
    c->transmit[n++] = uint8_t(c->image_length);
    c->transmit[n++] = uint8_t(c->image_length >> 8);
  }
  send(c, c->transmit, n, BS_PSI_DATA);
}

void send_ebl_length(BootContext* c, const Sequence& seq) {
  const uint8_t width = seq.kind == BootSequence::A ? c->length_width : 2;
  const uint32_t limit = width >= 4 ? 0xFFFFFFFFu : 0xFFFFu;
  if (c->image_length > limit) {
    fail(c, E_LOADING_EBL);
    return;
  }
  for (uint8_t i = 0; i < width; ++i) c->transmit[i] = uint8_t(c->image_length >> (8 * i));
  send(c, c->transmit, width, seq.kind == BootSequence::A ? BS_EBL_ACK : BS_EBL_DATA);
}

// The ROM's answer to the sync.
void on_rom_answer(BootContext* c, uint32_t count, BootSequence seq) {
  if (count == 0) {
    // A failed read is no answer: the sync goes out again.
    c->state = BS_SYNC;
    return;
  }
  const ChipsetBoot* chip = c->chip;
  RomAnswer verdict = seq == BootSequence::A || !chip ? judge_seq_a(c->answer) : chip->judge_answer(c->answer);
  if (seq == BootSequence::A) {
    c->first_answer = c->answer[0];
    if (verdict == RomAnswer::Ready || verdict == RomAnswer::Running) {
      if (!boot_verbose(c->channel, I_SYNCHRONIZED)) return;
      arm_later_stages(c);
      c->state = verdict == RomAnswer::Ready ? BS_SYNCED : BS_BOOT_INFO;
    } else {
      c->state = BS_SYNC;
    }
    return;
  }
  switch (verdict) {
    case RomAnswer::Ready:
      if (!boot_verbose(c->channel, I_SYNCHRONIZED)) return;
      arm_later_stages(c);
      if (chip && chip->answers_with_phase && c->done) c->done(c->channel, BOOT_DONE_SYNC_PHASE, c->info);
      c->state = BS_SYNCED;
      break;
    case RomAnswer::Invalid:
      fail(c, E_BOOT_ACK_INVALID);
      break;
    default:
      break;  // the sync goes out again when the resend timer expires
  }
}

void on_received(uint8_t channel, uint32_t count) {
  BootContext* c = boot_context(channel);
  if (!c || c->state == BS_IDLE) return;
  const BootSequence seq = g_active->kind;
  const uint16_t step = c->receive_step;
  if (step == BS_SYNC_DONE || step == BS_READ_ANSWER) {
    on_rom_answer(c, count, seq);
    return;
  }
  if (count == 0) {
    // Never judge the bytes of an earlier read.
    fail(c, E_RX_TIMEOUT);
    return;
  }
  switch (step) {
    case BS_PSI_ACK:
      if (seq == BootSequence::A) {
        if (c->answer[0] == 0x01 || c->answer[0] == 0xC1) c->state = BS_EBL_REQUEST;
        else if (c->answer[0] == 0x0B || c->answer[0] == 0xB1) c->state = BS_BOOT_INFO;
        else fail(c, E_PSI_CHECKSUM);
      } else {
        if (c->answer[0] == g_seq_b_psi_ack) c->state = BS_EBL_LENGTH;
        else fail(c, E_PSI_CHECKSUM);
      }
      break;
    case BS_EBL_REQUEST:
      if (c->answer[0] == 0xAA && c->answer[1] == 0xAA) {
        c->length_width = 2;
        c->state = BS_EBL_LENGTH;
      } else if (c->answer[0] == 0x00 && c->answer[1] == 0xAA) {
        c->length_width = 4;
        c->state = BS_EBL_LENGTH;
      } else {
        fail(c, E_UNEXPECTED);
      }
      break;
    case BS_EBL_ACK:
      if (c->answer[0] == 0xCC && c->answer[1] == 0xCC) send(c, c->image, c->image_length, BS_EBL_CHECKSUM);
      else fail(c, E_UNEXPECTED);
      break;
    case BS_EBL_ANSWER:
      c->state = BS_BOOT_INFO;
      break;
    case BS_BOOT_INFO:
      c->state = BS_DONE;
      break;
    default:
      break;
  }
}

bool same_arming(const TickTimer& a, const TickTimer& b) {
  return a.armed == b.armed && a.start == b.start && a.duration == b.duration;
}

// One step of the current state, then the boot timer. Both timers are judged once, as they stood
// when the pass reached this boot: read again after the step, the clock could have moved on, and
// a boot whose resend timer was seen expired first would end with the text of the state that the
// resend led to instead of the one it stood in. A timer that the step re-arms or stops is no
// longer the one that was judged.
void poll(BootContext* c, const Sequence& seq) {
  const bool a = seq.kind == BootSequence::A;
  const ChipsetBoot* chip = c->chip;
  const uint8_t channel = c->channel;
  const uint32_t stops = dl_stop_count(channel);
  const TickTimer boot_timer = c->boot_timer;
  // One reading of the clock judges both (none when neither counts): no state of an idle context
  // looks at the resend timer, which the last boot left armed.
  const bool resend_counts = c->state != BS_IDLE && c->resend_timer.armed != 0;
  const uint32_t now = boot_timer.armed != 0 || resend_counts ? dl_tick_now() : 0;
  const bool boot_expired = timer_expired_at(&boot_timer, now);
  const bool resend_expired = resend_counts && timer_expired_at(&c->resend_timer, now);
  switch (c->state) {
    case BS_WAIT_ANSWER:
    case BS_SYNC_SENDING:
      if (boot_expired) {
        c->state = BS_FAILED;
      } else if (resend_expired) {
        // A USB receive is never left waiting on the queue, so the link would refuse the new sync
        // while it reads; the sync's purge would then drop a late answer and the boot hang until
        // its time-out. The resend gives up the old receive first, as it gives up its answer.
        if (c->state == BS_WAIT_ANSWER) {
          const uint16_t link = link_state(channel);
          if (link == LINK_READ_OUTSTANDING || link == LINK_READ_MORE || link == LINK_READ_COMPLETE)
            link_reset(channel);
        }
        c->state = BS_SYNC;
        if (a) send_sync(c, seq);
      }
      break;
    case BS_SYNC:
      send_sync(c, seq);
      break;
    case BS_SYNC_DONE:
      if (!a) receive(c, c->answer, chip ? chip->rom_answer_length : 1, BS_WAIT_ANSWER);
      else if (resend_expired) receive(c, c->answer, 1, BS_WAIT_ANSWER);
      break;
    case BS_READ_ANSWER:
      receive(c, c->answer, 1, BS_WAIT_ANSWER);
      break;
    case BS_SYNCED:
      if (a) {
        timer_start_ms(&c->resend_timer, RESEND_PERIOD_MS);
        c->state = BS_PSI_PAUSE;
        break;
      }
      if (!purge_rx(c->channel)) {
        fail(c, E_FLUSH);
        break;
      }
      // A chipset-8 ROM whose third answer byte is below 0x10 takes the small built-in PSI only.
      if (choose_loader(c, LoaderKind::Psi, chipset_of(c) == 8 && c->answer[2] < 0x10, false))
        send_psi_header(c, seq);
      break;
    case BS_PSI_PAUSE:
      if (!resend_expired) break;
      if (!purge_rx(c->channel)) {
        fail(c, E_FLUSH);
        break;
      }
      if (choose_loader(c, LoaderKind::Psi, false, true)) send_psi_header(c, seq);
      break;
    case BS_PSI_DATA:
      send(c, c->image, c->image_length, BS_PSI_CHECKSUM);
      break;
    case BS_PSI_CHECKSUM:
      link_purge_rx(c->channel);
      c->transmit[0] = c->image_checksum;
      send(c, c->transmit, 1, BS_PSI_ACK);
      break;
    case BS_PSI_ACK:
      receive(c, c->answer, seq.psi_ack_length, BS_WAIT_RX);
      break;
    case BS_EBL_REQUEST:
      receive(c, c->answer, 2, BS_WAIT_RX);
      break;
    case BS_EBL_LENGTH:
      free_own_copy(c);
      if (choose_loader(c, LoaderKind::Ebl, false, false)) send_ebl_length(c, seq);
      break;
    case BS_EBL_ACK:
      receive(c, c->answer, 2, BS_WAIT_RX);
      break;
    case BS_EBL_DATA:
      send(c, c->image, c->image_length, BS_EBL_CHECKSUM);
      break;
    case BS_EBL_CHECKSUM:
      c->transmit[0] = c->image_checksum;
      send(c, c->transmit, 1, BS_EBL_ANSWER);
      break;
    case BS_EBL_ANSWER:
      receive(c, c->answer, seq.ebl_answer_length, BS_WAIT_RX);
      break;
    case BS_BOOT_INFO:
      receive(c, info_target(c), BOOT_INFO_LEN, BS_WAIT_RX);
      break;
    case BS_DONE:
      finish(c, BOOT_DONE_OK);
      break;
    case BS_FAILED:
      finish(c, BOOT_DONE_FAILED);
      break;
    default:
      break;
  }
  if (dl_stop_count(channel) != stops) return;  // a callback stopped the job: the context may be gone
  if (boot_expired && same_arming(c->boot_timer, boot_timer)) {
    boot_error(c->channel, boot_timeout_error(c->state));
    finish(c, BOOT_DONE_FAILED);
  }
}

uint16_t start(BootContext* c, const Sequence& seq, bool purge_tx) {
  g_active = &seq;
  c->length_width = 2;
  const bool purged = purge_rx(c->channel) && (purge_tx ? link_purge_tx(c->channel) == LINK_PURGE_DONE
                                                         : purge_rx(c->channel));
  if (!purged) {
    boot_error(c->channel, E_FLUSH);
    return BOOT_PURGE_FAILED;
  }
  free_own_copy(c);
  c->image = nullptr;
  c->first_answer = 0;
  std::memset(c->answer, 0, sizeof c->answer);
  c->state = BS_SYNC;
  send_sync(c, seq);
  c->boot_timeout = Engine->BootTimeout;
  timer_start_ms(&c->boot_timer, c->boot_timeout);
  return BOOT_STARTED;
}

}  // namespace

const ChipsetBoot* boot_chipset(uint32_t chipset) {
  for (const ChipsetBoot& chip : CHIPSETS)
    if (chip.chipset == chipset) return &chip;
  return nullptr;
}

const EmbeddedLoader* boot_builtin_loader(LoaderKind kind, uint32_t chipset, uint32_t nand_flash,
                                          uint8_t first_answer, uint8_t third_answer) {
  ensure_images();
  for (const ImageChoice& row : IMAGE_CHOICES) {
    if (row.kind != kind || row.chipset != chipset) continue;
    uint32_t value = 0;
    switch (row.condition) {
      case Condition::Always: return &g_images[row.image];
      case Condition::FirstAnswer: value = first_answer; break;
      case Condition::ThirdAnswer: value = third_answer; break;
      case Condition::NandFlash: value = nand_flash; break;
    }
    if (value >= row.low && value <= row.high) return &g_images[row.image];
  }
  return nullptr;
}

const EmbeddedLoader* boot_builtin_images(uint32_t* count) {
  ensure_images();
  if (count) *count = LOADER_IMAGE_COUNT;
  return g_images;
}

uint8_t boot_xor(const uint8_t* data, uint32_t length) {
  uint8_t x = 0;
  for (uint32_t i = 0; i < length; ++i) x ^= data[i];
  return x;
}

uint16_t boot_timeout_error(uint16_t state) {
  switch (state) {
    case BS_IDLE: return E_NOT_STARTED;
    case BS_SYNC_DONE: case BS_READ_ANSWER: case BS_WAIT_ANSWER: return E_BOOT_ACK_TIMEOUT;
    case BS_WAIT_RX: case BS_FAILED: return E_RX_TIMEOUT;
    case BS_SYNC: case BS_SYNC_SENDING: return E_TRANSMIT_BOOT_CODE;
    case BS_SYNCED: case BS_PSI_DATA: case BS_PSI_CHECKSUM: case BS_PSI_ACK: return E_LOADING_PSI;
    case BS_EBL_LENGTH: case BS_EBL_DATA: case BS_EBL_CHECKSUM: return E_LOADING_EBL;
    case BS_BOOT_INFO: return E_EBL_VERSION_TIMEOUT;
    default: return E_UNKNOWN;
  }
}

uint16_t boot_seq_a_start(BootContext* context) { return start(context, SEQ_A, false); }

uint16_t boot_seq_b_start(BootContext* context) {
  g_seq_b_psi_ack = context->chip ? context->chip->psi_ack : 0xA5;
  return start(context, SEQ_B, true);
}

void boot_seq_a_poll(BootContext* context) { poll(context, SEQ_A); }
void boot_seq_b_poll(BootContext* context) { poll(context, SEQ_B); }

void boot_seq_release_image(BootContext* context) { free_own_copy(context); }
