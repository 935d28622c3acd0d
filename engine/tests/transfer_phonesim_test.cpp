// Transfers driven directly on the transfer layer against a simulated phone in loader mode: set
// address and write block with and without empty-packet skipping landing the same flash content,
// acknowledged packets, the skip prefix and the answer time-out after skipped packets, the running
// checksum, progress, sends from a file, repeated requests of an upload into memory and into a file,
// a short answer, and faults and an abort mid-transfer after which the channel works again.
#include <gtest/gtest.h>

#include <phonesim/phonesim.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bootmgr.h"
#include "job_phone.h"
#include "link.h"
#include "packet.h"
#include "transfer.h"

namespace {

using phonesim::Fault;
using phonesim::FaultAction;
using Bytes = std::vector<uint8_t>;
using jobtest::JobPhones;

constexpr uint32_t kFlashBase = 0xA0000000u;

std::atomic<int> g_answer_code[MAX_CHANNEL + 1];
// The end of an exchange (on the worker, under the lock): the channel's record, held busy while the
// exchange ran, is idle again.
void answer_done(uint8_t channel, uint8_t code, const char*) {
  if (DownloadChannel* r = dl_find_channel(channel)) r->state = DS_IDLE;
  g_answer_code[channel] = code;
}

// Keeps the worker polling while a test drives the transfer layer: the channel's record waits for
// an answer that only answer_done ends. Called under the lock.
void hold(uint8_t channel) {
  DownloadChannel* r = dl_find_channel(channel);
  r->answer_in = 0;
  r->state = DS_WAIT_ANSWER;
  r->next_state = DS_IDLE;
  g_answer_code[channel] = -1;
  dl_wake_worker();
}

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + (i >> 8));
  return b;
}

// Pieces of `packet` bytes each, pattern or 0xFF, then a tail.
Bytes image(uint32_t packet, const std::string& shape, uint32_t tail, bool tail_ff) {
  Bytes out;
  uint8_t seed = 1;
  for (char c : shape) {
    Bytes piece = c == 'F' ? Bytes(packet, 0xFF) : pattern(packet, seed++);
    out.insert(out.end(), piece.begin(), piece.end());
  }
  Bytes last = tail_ff ? Bytes(tail, 0xFF) : pattern(tail, 99);
  out.insert(out.end(), last.begin(), last.end());
  return out;
}

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

class DirectTransfer : public ::testing::Test {
protected:
  // A phone in loader mode offering `offer` without negotiation, so it applies from the first
  // request; the channel's capability bytes are set to the same.
  phonesim::Phone& loader_phone(uint8_t ch, const Bytes& offer) {
    phonesim::PhoneConfig c;
    c.number = ch;
    c.start = phonesim::StartMode::Loader;
    c.capabilities = offer;
    phonesim::Phone& p = J.phone(c);
    J.open_com(ch);
    set_capabilities(ch, offer);
    return p;
  }
  void set_capabilities(uint8_t ch, const Bytes& offer) {
    LoopLock lock(Engine->LoopMutex);
    uint8_t* caps = channel_capabilities(ch);
    std::memset(caps, 0, CAPABILITY_BYTES);
    std::memcpy(caps, offer.data(), std::min<size_t>(offer.size(), CAPABILITY_BYTES));
    xfer_resize(ch);
    link_set_baudrate(ch, 115200);  // a port is ready for exchanges once its rate is set
  }

  // One exchange as the state machine makes it: the answer first, then the send. -1 when refused,
  // else the answer completion's code (0 good, 1 failed), or 2 when none came in time.
  int exchange(uint8_t ch, uint16_t command, const Bytes& payload, uint8_t* answer, uint32_t answer_length,
               bool progress = false, int ms = 15000) {
    {
      LoopLock lock(Engine->LoopMutex);
      hold(ch);
      if (xfer_receive(ch, command, answer, answer_length, progress, answer_done) != 0) return -1;
      if (xfer_send(ch, command, payload.data(), uint32_t(payload.size()), progress, nullptr) != 0) return -1;
    }
    if (!enginetest::wait_until([&] { return g_answer_code[ch] >= 0; }, ms)) return 2;
    return g_answer_code[ch];
  }
  int set_address(uint8_t ch, uint32_t address) {
    uint8_t answer[6];
    return exchange(ch, 0x802, le32(address), answer, 6);
  }
  // Resets the channel's layers as a failed job does.
  void reset_layers(uint8_t ch) {
    LoopLock lock(Engine->LoopMutex);
    boot_reset(ch);
    link_reset(ch);
    pkt_reset(ch);
    xfer_reset_channel(ch);
  }
  std::string result_text(uint8_t ch) {
    LoopLock lock(Engine->LoopMutex);
    return dl_find_channel(ch)->result_text;
  }

  JobPhones J;
};

TEST_F(DirectTransfer, WriteWithAndWithoutSkippingLandsTheSameFlash) {
  const Bytes data = image(2048, "DFDFFD", 904, true);  // the last packet is all 0xFF and still sent
  uint16_t checksums[2];
  for (int skip = 0; skip < 2; ++skip) {
    SCOPED_TRACE(skip);
    const uint8_t ch = uint8_t(1 + skip);
    phonesim::Phone& p = loader_phone(ch, {0, 4, 0, 0, 0, uint8_t(skip), 0, 0, 0});
    {
      LoopLock lock(Engine->LoopMutex);
      xfer_set_checksum_mode(ch, 1);
    }
    ASSERT_EQ(set_address(ch, kFlashBase + 0x20000), 0);
    uint8_t answer[6] = {};
    J.log().clear();
    ASSERT_EQ(exchange(ch, 0x804, data, answer, 6, true), 0) << result_text(ch);
    EXPECT_EQ(p.read_flash(kFlashBase + 0x20000, uint32_t(data.size())), data);

    const auto writes = p.requests(0x804);
    std::vector<uint16_t> skips;
    for (const auto& w : writes) skips.push_back(w.skip);
    if (skip) {
      EXPECT_EQ(skips, (std::vector<uint16_t>{0, 1, 2, 0}));  // D, (F) D, (F F) D, the last F
      EXPECT_EQ(writes.back().data.size(), 904u);
      LoopLock lock(Engine->LoopMutex);
      EXPECT_EQ(xfer_answer_timeout(ch), Engine->AnswerTimeout.load());  // the last packet skipped none
    } else {
      EXPECT_EQ(writes.size(), 7u);
    }
    // The phone's checksum of the write (first answer word) matches the host's running one.
    {
      LoopLock lock(Engine->LoopMutex);
      checksums[skip] = xfer_checksum(ch);
    }
    EXPECT_EQ(checksums[skip], prgfile::xor16(data));
    EXPECT_EQ(uint16_t(answer[0] | answer[1] << 8), checksums[skip]);
    const auto progress = J.log().texts(ch, DL_STATUS_PROGRESS);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), "0");
    EXPECT_EQ(progress.back(), "100");
  }
}

TEST_F(DirectTransfer, EachPacketWaitsForItsAnswerAndSkipsLengthenTheTimeOut) {
  phonesim::Phone& p = loader_phone(1, {0, 4, 0, 0, 0, 1, 0, 0, 0});
  ASSERT_EQ(set_address(1, kFlashBase), 0);
  // The second answer comes late: nothing more may go out before it.
  Fault late = Fault::request(0x804, FaultAction::Delay, 2);
  late.delay_ms = 1000;
  p.inject(late);
  late.nth = 3;
  p.inject(late);
  const Bytes data = image(2048, "DDFF", 904, false);
  uint8_t answer[6];
  {
    LoopLock lock(Engine->LoopMutex);
    hold(1);
    ASSERT_EQ(xfer_receive(1, 0x804, answer, 6, 0, answer_done), 0);
    ASSERT_EQ(xfer_send(1, 0x804, data.data(), uint32_t(data.size()), 0, nullptr), 0);
    dl_wake_worker();
  }
  ASSERT_TRUE(J.sim().wait_for([&] { return p.requests(0x804).size() == 2; }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(p.requests(0x804).size(), 2u);
  // While the packet after the two left out waits for its answer, the time-out allows for them.
  ASSERT_TRUE(J.sim().wait_for([&] { return p.requests(0x804).size() == 3; }, 5000));
  {
    LoopLock lock(Engine->LoopMutex);
    EXPECT_EQ(xfer_answer_timeout(1), Engine->AnswerTimeout.load() + 2 * 32 + 1000);
  }
  ASSERT_TRUE(enginetest::wait_until([&] { return g_answer_code[1] >= 0; }, 5000));
  EXPECT_EQ(g_answer_code[1], 0);
  const auto writes = p.requests(0x804);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[2].skip, 2);
  EXPECT_EQ(p.read_flash(kFlashBase, uint32_t(data.size())), data);
}

TEST_F(DirectTransfer, SendFromAFileLandsTheFileRegion) {
  phonesim::Phone& p = loader_phone(1, {0, 8, 0, 0, 0, 1, 0, 0, 0});
  const Bytes file_bytes = image(4096, "xDFD", 1000, false);
  const std::string path = J.file("image.bin");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file_bytes.data()), file_bytes.size());
  ASSERT_EQ(set_address(1, kFlashBase + 0x40000), 0);
  const uint32_t offset = 4096, length = 3 * 4096 + 1000;
  uint8_t answer[6];
  {
    LoopLock lock(Engine->LoopMutex);
    hold(1);
    ASSERT_EQ(xfer_receive(1, 0x804, answer, 6, 0, answer_done), 0);
    ASSERT_EQ(xfer_send_file(1, 0x804, path.c_str(), offset, length, 1, nullptr), 0);
    dl_wake_worker();
  }
  ASSERT_TRUE(enginetest::wait_until([&] { return g_answer_code[1] >= 0; }, 10000));
  EXPECT_EQ(g_answer_code[1], 0);
  EXPECT_EQ(p.read_flash(kFlashBase + 0x40000, length), Bytes(file_bytes.begin() + offset, file_bytes.end()));

  // A missing file and a send from a file with a long answer are refused with their texts.
  {
    LoopLock lock(Engine->LoopMutex);
    const std::string missing = J.file("missing.bin");
    ASSERT_EQ(xfer_receive(1, 0x804, answer, 6, 0, answer_done), 0);
    EXPECT_EQ(xfer_send_file(1, 0x804, missing.c_str(), 0, 10, 0, nullptr), 1);
    EXPECT_EQ(std::string(dl_find_channel(1)->result_text), "File " + missing + " not found.");
    xfer_reset_channel(1);
    static uint8_t big[8192];
    ASSERT_EQ(xfer_receive(1, 0x803, big, sizeof big, 0, answer_done), 0);
    EXPECT_EQ(xfer_send_file(1, 0x803, path.c_str(), 0, 2, 0, nullptr), 1);
    EXPECT_STREQ(dl_find_channel(1)->result_text, "Send from file while receiving large data not allowed");
    xfer_reset_channel(1);
  }
}

TEST_F(DirectTransfer, UploadRepeatsTheRequestIntoMemoryAndIntoAFile) {
  phonesim::Phone& p = loader_phone(1, {0, 4, 0, 0, 0, 1, 0, 0, 0});
  const Bytes flash = pattern(5000, 40);
  p.write_flash(kFlashBase + 0x1000, flash);
  ASSERT_EQ(set_address(1, kFlashBase + 0x1000), 0);
  Bytes memory(5000 + 16, 0xEE);
  J.log().clear();
  const Bytes count = {0x00, 0x08};  // 2048 per answer
  ASSERT_EQ(exchange(1, 0x803, count, memory.data(), 5000, true), 0) << result_text(1);
  EXPECT_EQ(p.requests(0x803).size(), 3u);
  EXPECT_EQ(Bytes(memory.begin(), memory.begin() + 5000), flash);
  EXPECT_EQ(memory[5000], 0xEE);
  EXPECT_EQ(J.log().texts(1, DL_STATUS_PROGRESS).back(), "100");

  // Into a file written anew from its start.
  const std::string path = J.file("upload.bin");
  std::ofstream(path, std::ios::binary) << std::string(9000, 'x');
  ASSERT_EQ(set_address(1, kFlashBase + 0x1000), 0);
  {
    LoopLock lock(Engine->LoopMutex);
    hold(1);
    ASSERT_EQ(xfer_receive_file(1, 0x803, path.c_str(), 0, 5000, 0, answer_done), 0);
    ASSERT_EQ(xfer_send(1, 0x803, count.data(), 2, 0, nullptr), 0);
    dl_wake_worker();
  }
  ASSERT_TRUE(enginetest::wait_until([&] { return g_answer_code[1] >= 0; }, 10000));
  EXPECT_EQ(g_answer_code[1], 0);
  std::ifstream in(path, std::ios::binary);
  const Bytes stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored, flash);
}

TEST_F(DirectTransfer, AnAnswerShorterThanTheChunkFailsTheUpload) {
  // 4096-byte packets but a count of 2048: each answer holds half a chunk.
  phonesim::Phone& p = loader_phone(1, {0, 8, 0, 0, 0, 0, 0, 0, 0});
  p.write_flash(kFlashBase, pattern(8192, 3));
  ASSERT_EQ(set_address(1, kFlashBase), 0);
  Bytes memory(8192, 0xEE);
  EXPECT_EQ(exchange(1, 0x803, {0x00, 0x08}, memory.data(), 8192), 1);
  EXPECT_EQ(p.requests(0x803).size(), 1u);
  EXPECT_EQ(memory, Bytes(8192, 0xEE));  // nothing stale stored as data
  // Asking for the whole chunk works.
  reset_layers(1);
  ASSERT_EQ(set_address(1, kFlashBase), 0);
  EXPECT_EQ(exchange(1, 0x803, {0x00, 0x10}, memory.data(), 8192), 0);
  EXPECT_EQ(memory, pattern(8192, 3));
  // A longer answer than the chunk is cut to it: 6 bytes asked, the phone's 6-byte answer taken in
  // a 4-byte receive.
  uint8_t four[8];
  std::memset(four, 0xEE, sizeof four);
  EXPECT_EQ(exchange(1, 0x802, le32(kFlashBase), four, 4), 0);
  EXPECT_EQ(four[4], 0xEE);
}

TEST_F(DirectTransfer, FaultsAndAnAbortMidTransferLeaveTheChannelWorking) {
  Engine->AnswerTimeout = 1000;
  struct Case {
    Fault fault;
    bool abort;
  } cases[] = {
      {Fault::request(0x804, FaultAction::BadChecksum, 2), false},
      {[] {
         Fault f = Fault::request(0x804, FaultAction::ErrorReport, 2);
         f.bytes = phonesim::error_report(1, 12, 4, {3, 0, 0, 0});
         return f;
       }(),
       false},
      {Fault::request(0x804, FaultAction::Silence, 2), false},
      {[] {
         Fault f = Fault::request(0x804, FaultAction::CorruptBytes, 2);
         f.offset = 7;  // a payload byte: the sum no longer holds
         return f;
       }(),
       false},
      {Fault::request(0x804, FaultAction::Silence, 2), true},
  };
  const Bytes data = image(2048, "DDD", 100, false);
  uint8_t ch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(ch);
    phonesim::Phone& p = loader_phone(ch, {0, 4, 0, 0, 0, 1, 0, 0, 0});
    ASSERT_EQ(set_address(ch, kFlashBase), 0);
    p.inject(c.fault);
    uint8_t answer[6];
    if (c.abort) {
      {
        LoopLock lock(Engine->LoopMutex);
        hold(ch);
        ASSERT_EQ(xfer_receive(ch, 0x804, answer, 6, 0, answer_done), 0);
        ASSERT_EQ(xfer_send(ch, 0x804, data.data(), uint32_t(data.size()), 0, nullptr), 0);
        dl_wake_worker();
      }
      ASSERT_TRUE(J.sim().wait_for([&] { return p.requests(0x804).size() == 2; }, 5000));
      {
        LoopLock lock(Engine->LoopMutex);
        char status[400];
        ASSERT_EQ(dl_abort(ch, status), JOB_STARTED);
        EXPECT_EQ(xfer_state(ch), XFER_IDLE);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      EXPECT_EQ(g_answer_code[ch], -1);  // no completion for an aborted exchange
    } else {
      EXPECT_EQ(exchange(ch, 0x804, data, answer, 6), 1);
      LoopLock lock(Engine->LoopMutex);
      EXPECT_EQ(xfer_state(ch), XFER_IDLE);
    }
    reset_layers(ch);
    p.clear_faults();
    ASSERT_EQ(set_address(ch, kFlashBase + 0x10000), 0) << result_text(ch);
    ASSERT_EQ(exchange(ch, 0x804, data, answer, 6), 0) << result_text(ch);
    EXPECT_EQ(p.read_flash(kFlashBase + 0x10000, uint32_t(data.size())), data);
    ++ch;
  }
}

TEST_F(DirectTransfer, AHangUpMidTransferFailsItAndAReopenedChannelWorks) {
  Engine->AnswerTimeout = 1000;
  phonesim::Phone& p = loader_phone(1, {0, 4, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(set_address(1, kFlashBase), 0);
  p.inject(Fault::request(0x804, FaultAction::HangUp, 2));
  const Bytes data = image(2048, "DDD", 10, false);
  uint8_t answer[6];
  EXPECT_EQ(exchange(1, 0x804, data, answer, 6), 1);
  {
    LoopLock lock(Engine->LoopMutex);
    char status[400];
    reset_layers(1);
    EXPECT_EQ(dl_close_channel(1, status), JOB_STARTED) << status;
  }
  p.plug();
  J.open_com(1);
  set_capabilities(1, {0, 4, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(set_address(1, kFlashBase + 0x8000), 0) << result_text(1);
  ASSERT_EQ(exchange(1, 0x804, data, answer, 6), 0) << result_text(1);
  EXPECT_EQ(p.read_flash(kFlashBase + 0x8000, uint32_t(data.size())), data);
}

}  // namespace

namespace {

// Host file functions whose writes fail: an upload into such a file fails, never ends as done.
void* host_open(const char* name, const char* mode) { return std::fopen(name, mode); }
int32_t host_seek(void* f, int32_t offset, int32_t whence) { return std::fseek(static_cast<FILE*>(f), offset, whence); }
int32_t host_tell(void* f) { return int32_t(std::ftell(static_cast<FILE*>(f))); }
int32_t host_close(void* f) { return std::fclose(static_cast<FILE*>(f)); }
int32_t host_eof(void* f) { return std::feof(static_cast<FILE*>(f)); }
uint32_t host_read(void* b, uint32_t s, uint32_t n, void* f) { return uint32_t(std::fread(b, s, n, static_cast<FILE*>(f))); }
uint32_t host_write_fails(const void*, uint32_t, uint32_t, void*) { return 0; }
int32_t host_remove(const char* name) { return std::remove(name); }
char* host_gets(char* b, int32_t size, void* f) { return std::fgets(b, size, static_cast<FILE*>(f)); }
const FileFunctionTable kFailingWrites = {host_open, host_seek,        host_tell,   host_close, host_eof,
                                          host_read, host_write_fails, host_remove, host_gets};

TEST_F(DirectTransfer, AnAnswerFileThatTakesNoBytesFailsTheUpload) {
  phonesim::Phone& p = loader_phone(1, {0, 4, 0, 0, 0, 0, 0, 0, 0});
  p.write_flash(kFlashBase, pattern(3000, 9));
  ASSERT_EQ(set_address(1, kFlashBase), 0);
  const std::string path = J.file("full.bin");
  Engine->FileFunctions = &kFailingWrites;
  {
    LoopLock lock(Engine->LoopMutex);
    hold(1);
    ASSERT_EQ(xfer_receive_file(1, 0x803, path.c_str(), 0, 3000, 0, answer_done), 0);
    const Bytes count = {0x00, 0x08};
    ASSERT_EQ(xfer_send(1, 0x803, count.data(), 2, 0, nullptr), 0);
  }
  ASSERT_TRUE(enginetest::wait_until([&] { return g_answer_code[1] >= 0; }, 10000));
  Engine->FileFunctions = nullptr;
  EXPECT_EQ(g_answer_code[1], 1);
  EXPECT_EQ(result_text(1), "Cannot write to file: \"" + path + "\".");
  EXPECT_EQ(p.requests(0x803).size(), 1u);
}

TEST_F(DirectTransfer, APayloadAndAnAnswerBothLongerThanAPacketAreRefused) {
  loader_phone(1, {0, 4, 0, 0, 0, 0, 0, 0, 0});
  static uint8_t answer[4096];
  const Bytes payload(4096, 0x11);
  LoopLock lock(Engine->LoopMutex);
  ASSERT_EQ(xfer_receive(1, 0x804, answer, sizeof answer, 0, answer_done), 0);
  EXPECT_EQ(xfer_send(1, 0x804, payload.data(), uint32_t(payload.size()), 0, nullptr), 1);
  EXPECT_STREQ(dl_find_channel(1)->result_text, "Command too large.");
  EXPECT_EQ(xfer_state(1), XFER_IDLE);
  // From a file, an answer longer than a packet is refused as such, however long the payload.
  const std::string path = J.file("payload.bin");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(payload.data()), payload.size());
  EXPECT_EQ(xfer_send_file(1, 0x804, path.c_str(), 0, uint32_t(payload.size()), 0, nullptr), 1);
  EXPECT_STREQ(dl_find_channel(1)->result_text, "Send from file while receiving large data not allowed");
  EXPECT_EQ(xfer_state(1), XFER_IDLE);
}

TEST_F(DirectTransfer, EachRegionsChecksumStartsAtItsSetAddressAndMatchesThePhones) {
  phonesim::Phone& p = loader_phone(1, {0, 4, 0, 0, 0, 1, 0, 0, 0});
  {
    LoopLock lock(Engine->LoopMutex);
    xfer_set_checksum_mode(1, 1);
  }
  // Two writes whose checksums are not 0 and read differently in the other byte order, so that a
  // checksum summed the wrong way round, or carried on across the set-address, shows.
  const struct {
    uint32_t address;
    Bytes data;
  } regions[] = {{kFlashBase + 0x10000, pattern(3000, 5)}, {kFlashBase + 0x80000, pattern(1500, 77)}};
  for (const auto& region : regions) {
    const uint16_t sum = prgfile::xor16(region.data);
    ASSERT_NE(sum, 0);
    ASSERT_NE(uint16_t(sum >> 8 | sum << 8), sum);
    ASSERT_EQ(set_address(1, region.address), 0);
    uint8_t answer[6] = {};
    ASSERT_EQ(exchange(1, 0x804, region.data, answer, 6), 0) << result_text(1);
    EXPECT_EQ(uint16_t(answer[0] | answer[1] << 8), sum) << std::hex << region.address;
    LoopLock lock(Engine->LoopMutex);
    EXPECT_EQ(xfer_checksum(1), sum) << std::hex << region.address;
  }
  for (const auto& region : regions)
    EXPECT_EQ(p.read_flash(region.address, uint32_t(region.data.size())), region.data);
}

}  // namespace
