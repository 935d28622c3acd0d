// Transfer layer: one loader command exchange turned into packets of the packet layer. A payload from
// memory or from a file is split into packets of the negotiated size (all-0xFF packets left out when
// the loader agreed to it), each packet is acknowledged where the exchange needs it, a request is
// repeated until a long answer is complete, answers go into memory or a file, a running XOR-16 of the
// data sent is kept, and progress is reported. One XferChannel per open channel, advanced by xfer_poll.
#pragma once

#include <cstdint>

// XferState.
enum XferState : uint8_t {
  XFER_IDLE = 0,
  XFER_TX = 1,
  XFER_TX_FAIL = 2,
  XFER_TX_OK = 3,
  XFER_RX = 4,
  XFER_RX_FAIL = 5,
  XFER_RX_OK = 6,
};

// The name the engine keeps for a state ("Idle", "Tx", ...); "" for an unknown value.
const char* xfer_state_name(uint8_t state);

// Completion of a send or of an answer: code 0 success with the empty text, 1 failure with the
// packet layer's text for the direction that failed ("Error occured during packet transmission" or
// "... reception"): the reason when no layer below put a more precise one into the channel's
// result text already.
using XferCompletion = void (*)(uint8_t channel, uint8_t code, const char* text);

// ---- Sizes and arithmetic ----------------------------------------------------------------------
// The largest packet-size unit count the layer uses: 127 x 512 bytes plus the 4-byte skip prefix
// still fits the frame's 16-bit length, whatever a loader offers.
inline constexpr uint8_t kXferMaxUnits = 127;
inline constexpr uint32_t kXferUnitBytes = 512;
inline constexpr uint32_t kXferDefaultPacketSize = 2048;
inline constexpr uint32_t kXferMinBufferSize = 2062;  // 2048 + frame header, skip prefix, trailer
inline constexpr uint32_t kXferNoRecordTimeoutMs = 6000;

// Payload bytes per packet for a unit count (capability byte 1): units x 512, 2048 for 0; units
// above 127 count as 127.
uint32_t xfer_packet_size_for(uint8_t units);
// Bytes of each frame buffer for a unit count: units x 512 + 14 above 4 units, else 2062.
uint32_t xfer_buffer_size_for(uint8_t units);
// Whole percent done of `remaining` bytes left of `total`: 100 - remaining x 100 / total, both
// divided by 1000 first when the total is above 10,000,000; 64-bit; clamped to 0..100; a total of
// 0 is 100.
uint8_t xfer_percent(uint32_t remaining, uint32_t total);
// XOR of `length` bytes taken as little-endian 16-bit words (an odd last byte does not count).
uint16_t xfer_xor16(const uint8_t* data, uint32_t length);
// True when all `length` bytes are 0xFF (true for 0 bytes).
bool xfer_all_ff(const uint8_t* data, uint32_t length);

// ---- Records -----------------------------------------------------------------------------------
void xfer_init();
void xfer_exit();
void xfer_poll();

// Creates the channel's record (sized from its capability bytes). False with ErrorTexts 102 or 109
// (or 100 for a channel outside 1..32) written into `status` (a 400-byte buffer, or null).
bool xfer_open(uint8_t channel, char* status);
// Frees the record. False with ErrorTexts 104 (none) or 105 (not idle) in `status`.
bool xfer_close(uint8_t channel, char* status);
// After the capability bytes changed: packet size and prefix size from them, the buffers made
// larger or smaller for more than 4 units. Buffers of an exchange in progress are kept (the packet
// size is then held to what they take).
void xfer_resize(uint8_t channel);
// Back to Idle, both completions dropped.
void xfer_reset_channel(uint8_t channel);

// Sets up the answer of the next send into memory (`length` bytes) or into a file written anew.
// 0 = set up (also for length 0, which sets up nothing); 1 = refused, with the reason in the
// channel's result text.
uint8_t xfer_receive(uint8_t channel, uint16_t command, uint8_t* memory, uint32_t length, uint8_t progress,
                     XferCompletion completion);
uint8_t xfer_receive_file(uint8_t channel, uint16_t command, const char* file_name, uint32_t file_position,
                          uint32_t length, uint8_t progress, XferCompletion completion);

// Starts the exchange: 0 when the first packet is on its way, 1 when refused (reason in the
// channel's result text). The memory stays valid until the exchange ends.
uint8_t xfer_send(uint8_t channel, uint16_t command, const uint8_t* memory, uint32_t length, uint8_t progress,
                  XferCompletion completion);
uint8_t xfer_send_file(uint8_t channel, uint16_t command, const char* file_name, uint32_t file_offset,
                       uint32_t length, uint8_t progress, XferCompletion completion);

uint16_t xfer_checksum(uint8_t channel);
void xfer_clear_checksum(uint8_t channel);
void xfer_set_checksum_mode(uint8_t channel, uint8_t value);

// Milliseconds the packet layer waits for a packet to go out and for its answer.
uint32_t xfer_answer_timeout(uint8_t channel);

// For the job states and tests: the channel's packet size (payload bytes per packet; 2048 without
// a record), its prefix size (4 with empty-packet skipping, else 0) and its state (XFER_IDLE
// without a record). A repeated request takes each answer chunk (the smaller of the packet size and
// what remains) whole: a request that asks the loader for a count, such as ReqFlashReadBlock, asks
// for at least the packet size, since a shorter answer fails the exchange. A repeated
// ReqFlashReadBlock (its payload the 16-bit count) asks for each further chunk by its own count,
// so its last read asks only for what remains.
uint32_t xfer_packet_size(uint8_t channel);
uint16_t xfer_prefix_size(uint8_t channel);
uint8_t xfer_state(uint8_t channel);
