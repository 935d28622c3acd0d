// The loader packet frame: layout, checksum and the command code table.
#include "packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> sealed(uint16_t command, const std::vector<uint8_t>& payload) {
  // The filler 0xEE makes a byte that the frame functions fail to write visible in the comparison
  // with the expected frame.
  std::vector<uint8_t> frame(payload.size() + kPacketOverhead, 0xEE);
  // The header comes first because sealing takes no length argument: it has to find the payload
  // size in the frame to place the checksum and the end mark behind it.
  pkt_frame_set_header(frame.data(), command, uint16_t(payload.size()));
  std::copy(payload.begin(), payload.end(), frame.begin() + kPacketHeaderSize);
  EXPECT_EQ(pkt_frame_seal(frame.data()), frame.size());
  return frame;
}

TEST(PacketFrame, SealedFramesMatchTheWire) {
  struct Case {
    const char* what;
    uint16_t command;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> wire;
  };
  // Fields are 16 bits wide with the low byte first: start, command, length, payload, checksum,
  // end. The checksum adds command and length as whole numbers and the payload byte by byte. For
  // the baud change that is 0x82 + 4 + 0x10 + 0x0E = 0xA4, and the payload 00 10 0E 00 is
  // 0x000E1000, or 921600.
  const std::vector<Case> cases = {
      {"empty ReqFlashId", 0x801, {}, {0x02, 0x00, 0x01, 0x08, 0x00, 0x00, 0x01, 0x08, 0x03, 0x00}},
      {"baud change to 921600", 0x082, {0x00, 0x10, 0x0E, 0x00},
       {0x02, 0x00, 0x82, 0x00, 0x04, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xA4, 0x00, 0x03, 0x00}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sealed(c.command, c.payload), c.wire) << c.what;
  }
}

TEST(PacketFrame, ChecksumSumsBytesAndWrapsAt16Bits) {
  // 300 bytes of 0xFF: 0x804 + 300 + 76500 = 78852 -> 0x3404 mod 65536.
  std::vector<uint8_t> frame = sealed(0x804, std::vector<uint8_t>(300, 0xFF));
  EXPECT_EQ(pkt_frame_checksum(frame.data()), uint16_t((0x804 + 300 + 300 * 0xFF) & 0xFFFF));
  // pkt_frame_checksum works the sum out from the contents, while pkt_checksum reads the one
  // stored in the frame. After sealing they must agree.
  EXPECT_EQ(pkt_checksum(frame.data()), 0x3404);
  // Six header bytes and 300 payload bytes put the checksum at offset 306, low byte first, and the
  // end mark at 308.
  EXPECT_EQ(frame[306], 0x04);
  EXPECT_EQ(frame[307], 0x34);
  EXPECT_EQ(frame[308], 0x03);
  EXPECT_EQ(frame[309], 0x00);

  // The largest payload: the length and the sum both run over 16 bits.
  std::vector<uint8_t> big = sealed(0xFFFF, std::vector<uint8_t>(kPacketMaxPayload, 0xFF));
  // 65535 payload bytes and 10 of overhead exceed what 16 bits can hold, so the total size needs a
  // wider type than the length field.
  EXPECT_EQ(big.size(), 65545u);
  EXPECT_EQ(pkt_frame_checksum(big.data()), uint16_t((0xFFFFu + 0xFFFFu + 0xFFFFu * 0xFF) & 0xFFFF));
}

TEST(PacketFrame, CommandCodesAreGroupBasePlusPosition) {
  struct Group {
    uint16_t base;
    std::vector<uint16_t> members;
  };
  const std::vector<Group> groups = {
      {0x000, {RspChecksumError, RspRxTimeoutError}},
      {0x040, {IndErrorMsg, IndWarningMsg, IndInfoMsg, IndDebugPackage}},
      {0x080, {ReqRetransmission, CnfBaudChange, ErrWrongBaudrate, ReqCfiInfo_1, ReqCfiInfo_2, ReqSetProtConf}},
      {0x100, {RspRxLoopback, ReqSetLed}},
      {0x200, {ReqSetRamWorkAddress, ReqWriteToRam, ReqExecuteFromRam, ReqSecStart, ReqSecEnd, ReqCloseHandle,
               ReqBootloaderVer, ReqForceHwReset}},
      {0x800, {ReqFlashId, ReqFlashSetAddress, ReqFlashReadBlock, ReqFlashWriteBlock, ReqFlashEraseStart,
               ReqFlashEraseCheck, ReqFlashReadChecksum, ReqCompressedPackage}},
  };
  // Counting starts at one above the base: ReqFlashId, first in group 0x800, is 0x801. The order
  // of the members is therefore part of the protocol, and one inserted in the middle would shift
  // the codes after it.
  for (const Group& g : groups)
    for (size_t i = 0; i < g.members.size(); ++i) EXPECT_EQ(g.members[i], g.base + i + 1) << std::hex << g.base;
}

TEST(PacketFrame, CommandNamesListGroupsThenMembers) {
  const std::vector<std::string> expected = {
      "Errors", "RspChecksumError", "RspRxTimeoutError", "ErrorHandling", "IndErrorMsg", "IndWarningMsg",
      "IndInfoMsg", "IndDebugPackage", "MainStuff", "ReqRetransmission", "CnfBaudChange", "ErrWrongBaudrate",
      "ReqCfiInfo_1", "ReqCfiInfo_2", "ReqSetProtConf", "TestAndDebug", "RspRxLoopback", "ReqSetLed",
      "LowLevelService", "ReqSetRamWorkAddress", "ReqWriteToRam", "ReqExecuteFromRam", "ReqSecStart",
      "ReqSecEnd", "ReqCloseHandle", "ReqBootloaderVer", "ReqForceHwReset", "FlashFunctions", "ReqFlashId",
      "ReqFlashSetAddress", "ReqFlashReadBlock", "ReqFlashWriteBlock", "ReqFlashEraseStart",
      "ReqFlashEraseCheck", "ReqFlashReadChecksum", "ReqCompressedPackage", "Last_pack"};
  // Stops here if the counts differ, so the loop cannot read past the end of the engine's table.
  // Group names take up entries as well, so an index into this table is not a command code.
  ASSERT_EQ(LoaderCommandNameCount, expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(LoaderCommandNames[i], expected[i]);
}

}  // namespace
