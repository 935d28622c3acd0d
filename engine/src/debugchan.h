// Instance slots and the debug channel: the slot bitmap shared by every engine on the machine, the
// engine's own mailslot for a debug reader, its commands, and the trace mask, filters and packets.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int DBG_SLOT_COUNT = 64;
constexpr size_t DBG_SHARED_BLOCK_SIZE = 9;  // bytes 0..7 the slot bitmap, byte 8 unused
constexpr size_t DBG_MESSAGE_MAX = 256;      // the longest message the own mailslot takes
constexpr uint16_t DBG_FILTER_MAX = 4000;    // a filter holds 1..3999 bytes

// The slot bitmap: slot n is bit (0x80 >> (n % 8)) of byte n / 8.
int dbg_first_free_slot(const uint8_t* bitmap);  // -1 when all 64 are taken
void dbg_mark_slot(uint8_t* bitmap, int slot, bool taken);

// Reason 1 (load): opens or makes the shared block, takes a slot (it becomes InstanceNumber) and
// makes the own mailslot; false when the shared block cannot be made or mapped (the engine loads
// anyway, with no slot). Reason 0 (unload): frees the slot and everything else. Others: nothing.
bool dbg_attach(int reason);
// Takes the first free slot under the shared lock; -1 stays when all are taken.
void dbg_take_slot();
// The slot held, or -1.
int dbg_slot();

// Sends one message to the debug reader's mailslot, connecting first; dropped when no reader is
// there (the next send tries again).
void dbg_send(const uint8_t* bytes, uint16_t count);
// Reads every waiting message of the own mailslot and handles each. It is not exported and nothing
// in the engine calls it yet, so a reader's commands are not answered; the tests call it.
void dbg_poll_mailslot();
// One reader command: AB 01 probe, AB 03 query, AB 05 + u32 mask, AB 07 + u16 id + u16 length +
// bitmap; answered on the reader's mailslot, CD 00 for anything else or a malformed command.
void dbg_handle_command(const uint8_t* message, size_t length);

void dbg_set_trace_mask(uint32_t mask);  // 0 also frees the packet buffer and every filter
uint32_t dbg_trace_mask();
void dbg_set_filter(uint16_t trace_id, uint16_t length, const uint8_t* bitmap);
bool dbg_trace_enabled(uint8_t trace_id, uint32_t item);

// Trace packets to the reader: a header of three u16 words and a payload, or a 6-byte short one.
uint8_t* dbg_alloc_packet(uint16_t word1, uint16_t word2, uint16_t length_word, uint16_t payload_length);
void dbg_send_packet(uint8_t* payload, uint16_t payload_length);
void dbg_send_short(uint8_t trace_id, uint8_t value_byte, uint16_t value_word);

// Why the debug channel has no slot or no mailslot ("" when it has both).
const char* dbg_last_error();
