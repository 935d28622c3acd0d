// The transfer layer's and the state machine's arithmetic and texts: packet and buffer sizes with the
// unit clamp, progress, the XOR-16, the answer time-out after skipped packets, the time lines, the
// capability summary, the negotiation and the ReqSetProtConf payload.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bootmgr.h"
#include "core.h"
#include "engine_env.h"
#include "statemachine.h"
#include "transfer.h"

namespace {

// One unit is 512 bytes, so 3 units give 1536, while 0 units falls back to 2048. The buffer is the
// packet plus 14 bytes but never below 2062, so units 1 and 3 still get the room of a 2048-byte
// packet. From 127 units up the packet stays at 127 * 512 = 65024.
TEST(TransferSizes, PacketAndBufferSizesFollowTheUnits) {
  struct Case {
    uint8_t units;
    uint32_t packet, buffer;
  } cases[] = {
      {0, 2048, 2062}, {1, 512, 2062},   {3, 1536, 2062},  {4, 2048, 2062},
      {5, 2560, 2574}, {8, 4096, 4110},  {16, 8192, 8206},
      // A loader's unit count never makes the frame's 16-bit length wrap.
      {127, 65024, 65038}, {128, 65024, 65038}, {255, 65024, 65038},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xfer_packet_size_for(c.units), c.packet) << int(c.units);
    EXPECT_EQ(xfer_buffer_size_for(c.units), c.buffer) << int(c.units);
    // The 4 bytes added here must still fit a 16-bit length: 65024 + 4 = 65028 does, whereas 128
    // units unclamped would be 65536 and wrap to 0.
    EXPECT_LE(xfer_packet_size_for(c.units) + 4, 0xFFFFu);
  }
}

// The first argument is what is left, not what is done, and the share left is rounded down before
// it is taken from 100. With 1 of 3 left that is 33, hence 67. For 0x7FFFFFFF of 0xFFFFFFFF the
// division by 1000 leaves 2147483 of 4294967, which is 49 percent, hence 51.
TEST(TransferProgress, PercentOfRemainingBytes) {
  struct Case {
    uint32_t remaining, total;
    uint8_t percent;
  } cases[] = {
      {100, 100, 0},   {0, 100, 100},  {50, 100, 50},  {1, 3, 67},
      {0, 0, 100},     {5, 0, 100},    // nothing to move is all done
      {5000000, 20000000, 75},         // both divided by 1000 above 10,000,000
      {10000000, 10000000, 0},         // exactly the threshold: no division
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0},   // no 32-bit overflow
      {0x7FFFFFFFu, 0xFFFFFFFFu, 51},
      {200, 100, 0},                   // clamped
  };
  for (const Case& c : cases) EXPECT_EQ(xfer_percent(c.remaining, c.total), c.percent) << c.remaining << "/" << c.total;
}

// Unlike xfer_percent, dl_percent takes the bytes already done, so 50 of 200 reads 25. A total of
// 0 counts as finished.
TEST(StateMachineProgress, PercentDone) {
  EXPECT_EQ(dl_percent(0, 0), 100u);
  EXPECT_EQ(dl_percent(50, 200), 25u);
  EXPECT_EQ(dl_percent(15000000, 20000000), 75u);
  EXPECT_EQ(dl_percent(0xFFFFFFFFu, 0xFFFFFFFFu), 100u);  // 64-bit: no wrap of done x 100
  EXPECT_EQ(dl_percent(50000000, 100000000), 50u);
}

TEST(TransferChecksum, XorOfLittleEndianWordsWithoutAnOddLastByte) {
  // The words read low byte first as 0x1234 and 0xABCD. The fifth byte has no partner and leaves
  // the sum unchanged, and a single byte gives 0.
  const uint8_t data[] = {0x34, 0x12, 0xCD, 0xAB, 0x77};
  EXPECT_EQ(xfer_xor16(data, 4), 0x1234 ^ 0xABCD);
  EXPECT_EQ(xfer_xor16(data, 5), 0x1234 ^ 0xABCD);
  EXPECT_EQ(xfer_xor16(data, 1), 0);
  const std::vector<uint8_t> ff(2048, 0xFF);
  EXPECT_TRUE(xfer_all_ff(ff.data(), 2048));
  EXPECT_TRUE(xfer_all_ff(nullptr, 0));
  std::vector<uint8_t> almost = ff;
  // The one differing byte is the last, so a scan that stops early would wrongly report the block
  // as empty.
  almost[2047] = 0xFE;
  EXPECT_FALSE(xfer_all_ff(almost.data(), 2048));
}

class TransferRecord : public ::testing::Test {
protected:
  void SetUp() override { engine_load(); }
  void TearDown() override { engine_unload(); }
  // As a member it is constructed before SetUp loads the engine and destroyed after TearDown
  // unloads it.
  enginetest::ScopedRuntimeDir Runtime;
};

TEST_F(TransferRecord, OpenCloseAndResizeFromTheCapabilityBytes) {
  LoopLock lock(Engine->LoopMutex);
  char status[400] = "x";
  EXPECT_EQ(xfer_answer_timeout(3), 6000u);  // no record
  ASSERT_TRUE(xfer_open(3, status));
  EXPECT_FALSE(xfer_open(3, status));
  EXPECT_STREQ(status, "Channel 3 cannot be opened twice.");
  EXPECT_EQ(xfer_packet_size(3), 2048u);
  EXPECT_EQ(xfer_prefix_size(3), 0);

  uint8_t* caps = channel_capabilities(3);
  // Byte 1 holds the packet units and byte 5 switches on skipping, which adds a 4-byte prefix.
  // Changing the bytes has its effect on the sizes through xfer_resize, so each change below is
  // followed by that call.
  caps[1] = 8;
  caps[5] = 1;
  xfer_resize(3);
  EXPECT_EQ(xfer_packet_size(3), 4096u);
  EXPECT_EQ(xfer_prefix_size(3), 4);
  caps[1] = 3;  // smaller units keep the buffers
  caps[5] = 0;
  xfer_resize(3);
  EXPECT_EQ(xfer_packet_size(3), 1536u);
  EXPECT_EQ(xfer_prefix_size(3), 0);
  caps[1] = 200;  // more than a frame carries
  xfer_resize(3);
  EXPECT_EQ(xfer_packet_size(3), 65024u);

  // The open record follows a changed AnswerTimeout without being reopened, and with no packets
  // skipped nothing is added to it.
  Engine->AnswerTimeout = 777;
  EXPECT_EQ(xfer_answer_timeout(3), 777u);
  std::memset(caps, 0, 9);

  EXPECT_TRUE(xfer_close(3, status));
  EXPECT_FALSE(xfer_close(3, status));
  EXPECT_STREQ(status, "Cannot delete the non-existing channel 3.");
  // 0 and 33 lie outside the channel numbers that can be opened.
  EXPECT_FALSE(xfer_open(0, status));
  EXPECT_FALSE(xfer_open(33, status));
}

// Below 3000 ms the raw count is shown, below 60000 seconds with one decimal, and from there
// minutes and whole seconds. Digits are cut, not rounded, so 59999 reads 59.9 and never 60.0.
TEST(StateMachineTexts, JobAndTotalTimeLines) {
  struct Case {
    uint32_t ms;
    const char* job;
    const char* total;
  } cases[] = {
      {0, "Process time was 0 msec.", "Total time was 0 msec."},
      {2999, "Process time was 2999 msec.", "Total time was 2999 msec."},
      {3000, "Process time was 3.0 sec.", "Total time was 3.0 sec."},
      {12345, "Process time was 12.3 sec.", "Total time was 12.3 sec."},
      {59999, "Process time was 59.9 sec.", "Total time was 59.9 sec."},
      {60000, "Process time was 1 min 0 sec.", "Total time was 1 min 0 sec."},
      {125000, "Process time was 2 min 5 sec.", "Total time was 2 min 5 sec."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dl_job_time_text(c.ms), c.job);
    EXPECT_EQ(dl_total_time_text(c.ms), c.total);
  }
}

// Byte 2 selects the CRC text, byte 5 the skipping text, byte 8 the debug text and byte 7 the
// erase check. An option that is off in the last two leaves its place empty but keeps the comma.
TEST(StateMachineTexts, CapabilitySummary) {
  const uint8_t all[9] = {1, 8, 1, 0, 0, 1, 0, 1, 1};
  EXPECT_EQ(dl_prot_conf_text(all), "Using: Faster CRC, Skipping Empty blocks, Debug info, Check erase sector");
  const uint8_t none[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(dl_prot_conf_text(none), "Using: Normal CRC, Writing all blocks, , ");
  const uint8_t erase_only[9] = {1, 8, 1, 0, 0, 1, 0, 1, 0};
  EXPECT_EQ(dl_prot_conf_text(erase_only), "Using: Faster CRC, Skipping Empty blocks, , Check erase sector");
}

// The unit count becomes the smaller of both sides. A flag survives only where both sides have 1:
// a loader's 2 against the host's 1 gives 0, where a plain minimum would give 1.
TEST(StateMachineNegotiation, LoaderBytesAgainstTheHostsOffer) {
  const uint8_t host[9] = {1, 8, 1, 0, 0, 1, 0, 1, 0};
  struct Case {
    uint8_t loader[9];
    uint8_t agreed[9];
  } cases[] = {
      {{1, 8, 0, 3, 0, 1, 2, 1, 1}, {1, 8, 0, 0, 0, 1, 0, 1, 0}},
      {{1, 16, 1, 0, 0, 1, 0, 1, 0}, {1, 8, 1, 0, 0, 1, 0, 1, 0}},  // 16 units become 8
      {{1, 4, 1, 0, 0, 0, 0, 0, 0}, {1, 4, 1, 0, 0, 0, 0, 0, 0}},
      {{1, 0, 2, 0, 0, 2, 0, 2, 0}, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // The loader's array is overwritten with the agreed bytes, so the loop needs a non-const
  // reference.
  for (Case& c : cases) {
    dl_negotiate(c.loader, host);
    EXPECT_EQ(std::vector<uint8_t>(c.loader, c.loader + 9), std::vector<uint8_t>(c.agreed, c.agreed + 9));
  }
}

TEST(StateMachineNegotiation, ProtConfPayloadIsBuiltFromTheBootInformation) {
  BootInfo info{};
  // Neighbouring bytes differ, so a copy from a shifted offset shows up; byte 48, for example, is
  // 0x70.
  for (uint32_t i = 0; i < BOOT_INFO_SIZE; ++i) info.bytes[i] = uint8_t(0x40 + i);
  uint8_t out[kProtConfLength + 8];
  // The 0xEE fill shows that the zeros at 78 and 79 are really written, and makes a write past the
  // payload visible.
  std::memset(out, 0xEE, sizeof out);
  dl_prot_conf_payload(info, 1, 1, out);
  EXPECT_EQ(0, std::memcmp(out, info.bytes + 4, 76));  // the 76 bytes after status and spare
  EXPECT_EQ(out[44], info.bytes[48]);                  // the capability bytes at payload 44
  EXPECT_EQ(out[76], 1);
  EXPECT_EQ(out[77], 1);
  EXPECT_EQ(out[78], 0);
  EXPECT_EQ(out[79], 0);
  EXPECT_EQ(out[80], 0xEE);  // nothing written past the 80 bytes
}

}  // namespace
