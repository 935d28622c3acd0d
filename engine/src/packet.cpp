// Packet layer: the boot loader's packet frame, its checksum and command codes, and one
// PacketChannel per channel that sends a request frame and receives and checks its answer.
#include "packet.h"

#include <iterator>

const char* const LoaderCommandNames[] = {
    "Errors",          "RspChecksumError",     "RspRxTimeoutError",
    "ErrorHandling",   "IndErrorMsg",          "IndWarningMsg",       "IndInfoMsg",     "IndDebugPackage",
    "MainStuff",       "ReqRetransmission",    "CnfBaudChange",       "ErrWrongBaudrate",
    "ReqCfiInfo_1",    "ReqCfiInfo_2",         "ReqSetProtConf",
    "TestAndDebug",    "RspRxLoopback",        "ReqSetLed",
    "LowLevelService", "ReqSetRamWorkAddress", "ReqWriteToRam",       "ReqExecuteFromRam",
    "ReqSecStart",     "ReqSecEnd",            "ReqCloseHandle",      "ReqBootloaderVer",
    "ReqForceHwReset",
    "FlashFunctions",  "ReqFlashId",           "ReqFlashSetAddress",  "ReqFlashReadBlock",
    "ReqFlashWriteBlock", "ReqFlashEraseStart", "ReqFlashEraseCheck", "ReqFlashReadChecksum",
    "ReqCompressedPackage",
    "Last_pack",
};
const size_t LoaderCommandNameCount = std::size(LoaderCommandNames);

namespace {

uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put_u16(uint8_t* p, uint16_t value) {
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
}

}  // namespace

uint16_t pkt_frame_command(const uint8_t* frame) { return get_u16(frame + 2); }
uint16_t pkt_frame_length(const uint8_t* frame) { return get_u16(frame + 4); }
uint16_t pkt_frame_checksum(const uint8_t* frame) {
  return get_u16(frame + kPacketHeaderSize + pkt_frame_length(frame));
}

void pkt_frame_set_header(uint8_t* frame, uint16_t command, uint16_t length) {
  put_u16(frame + 2, command);
  put_u16(frame + 4, length);
}

uint16_t pkt_checksum(const uint8_t* frame) {
  const uint16_t length = pkt_frame_length(frame);
  uint32_t sum = uint32_t(pkt_frame_command(frame)) + length;
  const uint8_t* payload = frame + kPacketHeaderSize;
  for (uint32_t i = 0; i < length; ++i) sum += payload[i];
  return uint16_t(sum);
}

size_t pkt_frame_seal(uint8_t* frame) {
  const size_t length = pkt_frame_length(frame);
  put_u16(frame, kPacketStartWord);
  put_u16(frame + kPacketHeaderSize + length, pkt_checksum(frame));
  put_u16(frame + kPacketHeaderSize + length + 2, kPacketEndWord);
  return length + kPacketOverhead;
}
