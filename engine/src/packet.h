// Packet layer: the boot loader's packet frame, its checksum and command codes, and one
// PacketChannel per channel that sends a request frame and receives and checks its answer.
#pragma once

#include <cstddef>
#include <cstdint>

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
