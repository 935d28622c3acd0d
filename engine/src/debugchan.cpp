// Instance slots in the shared block "ZELK_MailSlot_SharedMemory" (guarded by
// "ZELK_SM_MailSlot_ACCESS"), the own mailslot "\\.\mailslot\ZelkEngine<n>", the reader's
// "\\.\mailslot\ZELK_DebugReader", commands, trace filters and packets. Every failure is silent
// to the caller of the engine; dbg_last_error says what went wrong.
#include "debugchan.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core.h"
#include "os/shared.h"

namespace {

constexpr const char* SHARED_BLOCK_NAME = "ZELK_MailSlot_SharedMemory";
constexpr const char* SHARED_ACCESS_NAME = "ZELK_SM_MailSlot_ACCESS";
constexpr const char* OWN_MAILSLOT = "\\\\.\\mailslot\\ZelkEngine";
constexpr const char* READER_MAILSLOT = "\\\\.\\mailslot\\ZELK_DebugReader";
constexpr int TRACE_IDS = 32;

// The module's state lives on the heap from load to unload, so that nothing here is destroyed by
// the C++ run-time at exit() before the library's unload runs.
struct DebugChannel {
  int slot = -1;
  SharedBlock block;
  DatagramSocket own;
  DatagramSocket reader;
  uint8_t receive[DBG_MESSAGE_MAX + 1] = {};
  uint32_t trace_mask = 0;
  uint8_t* filters[TRACE_IDS] = {};
  uint16_t filter_length[TRACE_IDS] = {};
  uint8_t* packet = nullptr;
  size_t packet_size = 0;
  std::string last_error;
};

DebugChannel* Dbg = nullptr;

void free_trace_buffers(DebugChannel* d) {
  std::free(d->packet);
  d->packet = nullptr;
  d->packet_size = 0;
  for (int i = 0; i < TRACE_IDS; ++i) {
    std::free(d->filters[i]);
    d->filters[i] = nullptr;
    d->filter_length[i] = 0;
  }
}

void reply(uint8_t a, uint8_t b) {
  const uint8_t bytes[2] = {a, b};
  dbg_send(bytes, 2);
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

int dbg_first_free_slot(const uint8_t* bitmap) {
  for (int n = 0; n < DBG_SLOT_COUNT; ++n)
    if ((bitmap[n / 8] & (0x80 >> (n % 8))) == 0) return n;
  return -1;
}

void dbg_mark_slot(uint8_t* bitmap, int slot, bool taken) {
  if (slot < 0 || slot >= DBG_SLOT_COUNT) return;
  const uint8_t bit = static_cast<uint8_t>(0x80 >> (slot % 8));
  if (taken)
    bitmap[slot / 8] |= bit;
  else
    bitmap[slot / 8] &= static_cast<uint8_t>(~bit);
}

bool dbg_attach(int reason) {
  if (reason == 1) {
    if (Dbg) return Dbg->block.attached();
    Dbg = new (std::nothrow) DebugChannel;
    if (!Dbg) return false;
    if (!Dbg->block.attach(SHARED_BLOCK_NAME, SHARED_ACCESS_NAME, DBG_SHARED_BLOCK_SIZE, &Dbg->last_error))
      return false;
    dbg_take_slot();
    // Without its mailslot (a path too long, say) the slot still names the engine.
    std::string path;
    if (Dbg->slot >= 0 && os_mailslot_path(OWN_MAILSLOT + std::to_string(Dbg->slot), &path, &Dbg->last_error))
      Dbg->own.bind(path, &Dbg->last_error);
    return true;
  }
  if (reason == 0) {
    if (!Dbg) return true;
    dbg_set_trace_mask(0);
    if (Dbg->slot >= 0 && Dbg->block.attached() && Dbg->block.lock_access()) {
      dbg_mark_slot(Dbg->block.data(), Dbg->slot, false);
      Dbg->block.unlock_access();
    }
    Dbg->slot = -1;
    Dbg->own.close();
    Dbg->reader.close();
    Dbg->block.detach();
    delete Dbg;
    Dbg = nullptr;
    return true;
  }
  return true;
}

void dbg_take_slot() {
  if (!Dbg || !Dbg->block.attached() || !Dbg->block.lock_access()) return;
  uint8_t* bitmap = Dbg->block.data();
  const int slot = dbg_first_free_slot(bitmap);
  if (slot >= 0) {
    dbg_mark_slot(bitmap, slot, true);
    Dbg->slot = slot;
    if (Engine) Engine->InstanceNumber = slot;
  } else {
    Dbg->last_error = "All 64 instance slots are taken.";
  }
  Dbg->block.unlock_access();
}

int dbg_slot() { return Dbg ? Dbg->slot : -1; }

void dbg_send(const uint8_t* bytes, uint16_t count) {
  if (!Dbg) return;
  if (!Dbg->reader.is_open()) {
    std::string path;
    if (!os_mailslot_path(READER_MAILSLOT, &path, nullptr) || !Dbg->reader.connect(path, nullptr)) return;
  }
  if (!Dbg->reader.send(bytes, count)) Dbg->reader.close();  // the reader went: find it again next time
}

void dbg_poll_mailslot() {
  if (!Dbg) return;
  for (;;) {
    const long n = Dbg->own.receive(Dbg->receive, DBG_MESSAGE_MAX + 1);
    if (n < 0) return;
    // A mailslot takes no message above its maximum size; such a datagram is not a command.
    if (static_cast<size_t>(n) > DBG_MESSAGE_MAX) continue;
    dbg_handle_command(Dbg->receive, static_cast<size_t>(n));
  }
}

void dbg_handle_command(const uint8_t* message, size_t length) {
  if (!message || length < 2 || message[0] != 0xAB) {
    reply(0xCD, 0x00);
    return;
  }
  switch (message[1]) {
    case 0x01:
      reply(0xCD, 0x02);
      return;
    case 0x03: {
      const uint8_t bytes[3] = {0xCD, 0x04, 0x00};
      dbg_send(bytes, 3);
      return;
    }
    case 0x05:
      // The mask must be there whole, and nothing more.
      if (length != 6) break;
      dbg_set_trace_mask(le32(message + 2));
      reply(0xCD, 0x06);
      return;
    case 0x07: {
      // The announced bitmap must lie within the message received.
      if (length < 6) break;
      const uint16_t id = le16(message + 2);
      const uint16_t count = le16(message + 4);
      if (6u + count > length) break;
      dbg_set_filter(id, count, message + 6);
      reply(0xCD, 0x08);
      return;
    }
    default:
      break;
  }
  reply(0xCD, 0x00);
}

void dbg_set_trace_mask(uint32_t mask) {
  if (!Dbg) return;
  Dbg->trace_mask = mask;
  if (mask == 0) free_trace_buffers(Dbg);
}

uint32_t dbg_trace_mask() { return Dbg ? Dbg->trace_mask : 0; }

void dbg_set_filter(uint16_t trace_id, uint16_t length, const uint8_t* bitmap) {
  if (!Dbg || trace_id >= TRACE_IDS) return;
  std::free(Dbg->filters[trace_id]);
  Dbg->filters[trace_id] = nullptr;
  Dbg->filter_length[trace_id] = 0;
  if (!bitmap || length == 0 || length >= DBG_FILTER_MAX) return;
  auto* copy = static_cast<uint8_t*>(std::malloc(length));
  if (!copy) return;
  std::memcpy(copy, bitmap, length);
  Dbg->filters[trace_id] = copy;
  Dbg->filter_length[trace_id] = length;
}

bool dbg_trace_enabled(uint8_t trace_id, uint32_t item) {
  if (!Dbg || trace_id >= TRACE_IDS) return false;
  if ((Dbg->trace_mask & (1u << trace_id)) == 0 || !Dbg->filters[trace_id]) return false;
  if (item / 8 >= Dbg->filter_length[trace_id]) return false;  // beyond the filter: not selected
  return (Dbg->filters[trace_id][item / 8] >> (7 - item % 8)) & 1;
}

uint8_t* dbg_alloc_packet(uint16_t word1, uint16_t word2, uint16_t length_word, uint16_t payload_length) {
  if (!Dbg) return nullptr;
  const size_t need = static_cast<size_t>(payload_length) + 6;
  if (Dbg->packet_size < need) {
    auto* grown = static_cast<uint8_t*>(std::realloc(Dbg->packet, need));
    if (!grown) return nullptr;
    Dbg->packet = grown;
    Dbg->packet_size = need;
  }
  put16(Dbg->packet, word1);
  put16(Dbg->packet + 2, word2);
  put16(Dbg->packet + 4, (length_word & 0x8000) ? 0 : length_word);
  return Dbg->packet + 6;
}

void dbg_send_packet(uint8_t* payload, uint16_t payload_length) {
  if (!Dbg || !Dbg->packet || payload != Dbg->packet + 6) return;
  // Never past the buffer, and never a length the 16-bit send count cannot carry.
  if (static_cast<size_t>(payload_length) + 6 > Dbg->packet_size || payload_length > 0xFFFF - 6) return;
  put16(Dbg->packet + 4, payload_length);
  dbg_send(Dbg->packet, static_cast<uint16_t>(payload_length + 6));
}

void dbg_send_short(uint8_t trace_id, uint8_t value_byte, uint16_t value_word) {
  uint8_t bytes[6] = {static_cast<uint8_t>(trace_id | 0x80), value_byte, 0, 0, 0, 0};
  put16(bytes + 2, value_word);
  dbg_send(bytes, 6);
}

const char* dbg_last_error() { return Dbg ? Dbg->last_error.c_str() : ""; }
