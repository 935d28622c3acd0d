// Packet layer: the boot loader's packet frame, its checksum and command codes, and one
// PacketChannel per channel that sends a request frame and receives and checks its answer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core.h"
#include "targeterr.h"

// Frame (little-endian): start word 0x0002, command u16, payload length n u16, n payload bytes,
// checksum u16 = (command + n + sum of the payload bytes) mod 65536, end word 0x0003.
inline constexpr uint16_t kPacketStartWord = 0x0002;
inline constexpr uint16_t kPacketEndWord = 0x0003;
inline constexpr size_t kPacketHeaderSize = 6;   // start word, command, length
inline constexpr size_t kPacketTrailerSize = 4;  // checksum, end word
inline constexpr size_t kPacketOverhead = kPacketHeaderSize + kPacketTrailerSize;
inline constexpr size_t kPacketMaxPayload = 0xFFFF;

// Loader command codes: each group's base plus the member's position in it, counting from 1.
enum LoaderCommand : uint16_t {
  // Errors
  RspChecksumError = 0x001,
  RspRxTimeoutError = 0x002,
  // ErrorHandling
  IndErrorMsg = 0x041,
  IndWarningMsg = 0x042,
  IndInfoMsg = 0x043,
  IndDebugPackage = 0x044,
  // MainStuff
  ReqRetransmission = 0x081,
  CnfBaudChange = 0x082,
  ErrWrongBaudrate = 0x083,
  ReqCfiInfo_1 = 0x084,
  ReqCfiInfo_2 = 0x085,
  ReqSetProtConf = 0x086,
  // TestAndDebug
  RspRxLoopback = 0x101,
  ReqSetLed = 0x102,
  // LowLevelService
  ReqSetRamWorkAddress = 0x201,
  ReqWriteToRam = 0x202,
  ReqExecuteFromRam = 0x203,
  ReqSecStart = 0x204,
  ReqSecEnd = 0x205,
  ReqCloseHandle = 0x206,
  ReqBootloaderVer = 0x207,
  ReqForceHwReset = 0x208,
  // FlashFunctions
  ReqFlashId = 0x801,
  ReqFlashSetAddress = 0x802,
  ReqFlashReadBlock = 0x803,
  ReqFlashWriteBlock = 0x804,
  ReqFlashEraseStart = 0x805,
  ReqFlashEraseCheck = 0x806,
  ReqFlashReadChecksum = 0x807,
  ReqCompressedPackage = 0x808,
};

// The command names: each group name followed by its members, closed by "Last_pack".
extern const char* const LoaderCommandNames[];
extern const size_t LoaderCommandNameCount;

// Frame fields, read and written byte by byte.
uint16_t pkt_frame_command(const uint8_t* frame);
uint16_t pkt_frame_length(const uint8_t* frame);
uint16_t pkt_frame_checksum(const uint8_t* frame);  // the checksum field as it stands
void pkt_frame_set_header(uint8_t* frame, uint16_t command, uint16_t length);
// The checksum the frame's command, length and payload call for.
uint16_t pkt_checksum(const uint8_t* frame);
// Writes the start word, the checksum and the end word around the command, length and payload
// already in the frame; returns the frame's length (n + 10).
size_t pkt_frame_seal(uint8_t* frame);

// ---- PacketChannel ---------------------------------------------------------------------------

// Result codes.
enum : uint16_t {
  PKT_OK = 0,  // created, closed or reset
  PKT_OUT_OF_RANGE = 2,
  PKT_NO_CHANNEL = 3,
  PKT_RECEIVING = 5,
  PKT_ANSWER_OK = 6,
  PKT_ANSWER_TIMEOUT = 7,
  PKT_SENDING = 8,
  PKT_SENT = 9,
  PKT_SEND_TIMEOUT = 10,
  PKT_EXISTS = 11,
  PKT_NOT_EXISTING = 12,
  PKT_NO_MEMORY = 13,
  PKT_FAILED = 14,
};

// Detail codes.
enum : uint16_t {
  PKT_DETAIL_BAD_ANSWER = 4,
  PKT_DETAIL_LATE_ANSWER = 5,
  PKT_DETAIL_BUSY_RECEIVING = 6,
  PKT_DETAIL_SEND_FAILED = 7,
  PKT_DETAIL_LINK_TIMEOUT = 8,
  PKT_DETAIL_BUSY_SENDING = 9,
  PKT_DETAIL_FAILED_STATE = 11,
  PKT_DETAIL_NONE = 12,
  PKT_DETAIL_UNKNOWN = 0xFFFF,
};

// Packet states.
enum : uint16_t {
  PKT_IDLE = 1,
  PKT_STATE_SENDING = 2,
  PKT_STATE_HEADER = 3,
  PKT_STATE_BODY = 4,
  PKT_STATE_FAILED = 5,
};

// Completion of a send or a receive: success 1 when the frame went out or a correct answer is in
// the buffer, 0 on any failure or time-out. Called once per exchange.
using PktCompletion = void (*)(uint8_t channel, uint8_t success);

struct PacketChannel {
  uint8_t channel;
  uint16_t state;
  uint8_t* send_frame;
  uint8_t* receive_buffer;
  uint32_t frame_length;      // n + 10 of the frame being sent
  uint32_t body_length;       // n + 4 of the answer being received
  PktCompletion send_completion;
  PktCompletion receive_completion;
  TickTimer send_timer, receive_timer;
  uint16_t previous_result, result;
  uint16_t previous_detail, detail;
  uint16_t body_pending;      // 1 while the body read is outstanding
  TgtErrorText error_report;  // the last decoded error indication
  size_t receive_capacity;    // bytes the receive buffer holds: an answer must fit whole
  uint32_t link_count;        // the count the link's calls are given
};

// Set by the channel records and the transfer layer (and by tests): the channel's result text,
// and the answer time-out in ms for the channel (6000 when null).
struct PacketHooks {
  void (*error_text)(uint8_t channel, const char* text);
  uint32_t (*answer_timeout)(uint8_t channel);
};
void pkt_set_hooks(const PacketHooks& hooks);

void pkt_init();
void pkt_exit();
void pkt_poll();
uint16_t pkt_open(uint8_t channel);
uint16_t pkt_close(uint8_t channel);
uint16_t pkt_reset(uint8_t channel);
// Sends `frame` in place: the caller has filled the command, the length n and the payload, in a
// buffer of at least n + 10 bytes that stays valid until the send completion.
uint16_t pkt_send(uint8_t channel, uint8_t* frame, PktCompletion completion);
// Receives one answer frame into `buffer`, which holds `capacity` bytes. An answer that announces
// more than fits fails as a bad answer; nothing is read past the buffer.
uint16_t pkt_receive(uint8_t channel, uint8_t* buffer, size_t capacity, PktCompletion completion);

// The channel's record (null when none), and the module's detail of the last open, close or reset.
const PacketChannel* pkt_find(uint8_t channel);
uint16_t pkt_module_detail();
