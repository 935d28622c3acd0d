// The boot sequences byte for byte: the test plays the boot ROM on the far end of a pseudo-terminal
// and checks every byte the engine sends, the lengths in their fields, the acknowledges it accepts and
// the texts of the failures, through the boot manager with a real link.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bootmgr.h"
#include "boot_clock.h"
#include "bootseq.h"
#include "channel.h"
#include "core.h"
#include "engine_env.h"
#include "os/tick.h"
#include "pty_port.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t CHANNEL = 3;

// Guards the list that the callback fills while the test polls it. Both are globals because the
// callback is a plain function with no pointer to the fixture.
std::mutex g_done_guard;
std::vector<uint8_t> g_done_codes;

// The channel number is dropped, so codes from boots on two channels end up in the same list.
void on_done(uint8_t, uint8_t code, BootInfo*) {
  std::lock_guard<std::mutex> hold(g_done_guard);
  g_done_codes.push_back(code);
}

// The checksum the engine must send after each loader. It covers the body alone, not the length in
// front of it: a body of 0x01, 0x03 gives 0x02.
uint8_t xor_of(const Bytes& b) {
  uint8_t x = 0;
  for (uint8_t v : b) x ^= v;
  return x;
}

// The loader's leading text up to its first zero byte. The search is bounded by the vector's size,
// so a body without a zero is not read past its end.
std::string tag_of(const Bytes& b) {
  return std::string(reinterpret_cast<const char*>(b.data()),
                     strnlen(reinterpret_cast<const char*>(b.data()), b.size()));
}

Bytes boot_information() {
  Bytes info(76, 0);
  info[0] = 0xCC;   // boot mode
  info[4] = 8;      // EBL major
  info[8] = 3;      // EBL minor
  // Copies the eight letters without a terminator. The zeroes already in the buffer end the text.
  std::memcpy(&info[12], "WIRE EBL", 8);
  info[44] = 1;     // capability bytes
  info[45] = 8;
  return info;
}

class BootWire : public ::testing::Test {
protected:
  void SetUp() override {
    {
      // The list outlives a fixture, so a final code left by the previous test would make this one
      // look finished at once.
      std::lock_guard<std::mutex> hold(g_done_guard);
      g_done_codes.clear();
    }
    engine_load();
    Engine->BootTimeout = 5000;
    open_channel(CHANNEL, Port);
  }
  void open_channel(uint8_t channel, const testsupport::PtyPort& port) {
    char status[400];
    LoopLock lock(Engine->LoopMutex);
    // A failed assertion in a helper returns from the helper only, so the calling test goes on
    // after it.
    ASSERT_EQ(dl_open_channel(channel, port.device_name().c_str(), "", 115200, status), JOB_STARTED) << status;
  }
  void close_channel(uint8_t channel) {
    char status[400];
    LoopLock lock(Engine->LoopMutex);
    dl_close_channel(channel, status);
  }
  void TearDown() override {
    // A test may have moved the clock forward, and that offset would otherwise carry over into the
    // next test.
    os_set_tick_offset(0);
    close_channel(CHANNEL);
    engine_unload();
  }

  // Starts a boot of `chipset` with the request's loaders (empty: the built-in ones).
  void start(uint32_t chipset, uint32_t nand_flash = 0, Bytes psi = {}, Bytes ebl = {}) {
    // Both numbers go in least significant byte first, the chipset at offset 0 and the flash kind
    // at offset 20. Chipset 9 thus becomes 9, 0, 0, 0.
    std::memset(TargetConfig, 0, sizeof TargetConfig);
    for (int i = 0; i < 4; ++i) {
      TargetConfig[i] = uint8_t(chipset >> (8 * i));
      TargetConfig[20 + i] = uint8_t(nand_flash >> (8 * i));
    }
    // The loaders move into members before their addresses are taken, because the boot is still
    // running when this method returns and the request only points at the bytes.
    Psi = std::move(psi);
    Ebl = std::move(ebl);
    Request = {TargetConfig, Psi.empty() ? nullptr : Psi.data(), uint32_t(Psi.size()),
               Ebl.empty() ? nullptr : Ebl.data(), uint32_t(Ebl.size())};
    LoopLock lock(Engine->LoopMutex);
    ASSERT_EQ(boot_start(CHANNEL, &Request, &Info, on_done), BOOT_STARTED);
    // As the state machine does while it waits for the boot: a busy channel keeps the worker polling.
    dl_find_channel(CHANNEL)->state = DS_WAIT_BOOT;
    dl_wake_worker();
  }

  // Answers every sync with `answer` until a byte that is no sync arrives; returns that byte.
  uint8_t answer_syncs(const Bytes& answer, bool sequence_a) {
    for (int n = 0; n < 2000; ++n) {
      Bytes b = Port.far_read(1, 3000);
      // Silence gives 0xFF, which is also the length byte chipset 1 sends. That test tells the two
      // apart by the body it reads next.
      if (b.empty()) return 0xFF;
      // Sequence A's sync is the pair "AT". Only the T is answered, so each pair gets one answer.
      if (sequence_a && b[0] == 'A') continue;
      if ((sequence_a && b[0] == 'T') || (!sequence_a && b[0] == 0x55)) {
        Port.far_write(answer);
        continue;
      }
      // This byte has been taken off the line, so the caller's next read starts with the byte
      // after it.
      return b[0];
    }
    return 0xFF;
  }

  // Answers every sync with `answer` until the boot has ended; gives the bytes that were no sync.
  Bytes answer_syncs_to_end(const Bytes& answer, bool sequence_a) {
    Bytes other;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended() && std::chrono::steady_clock::now() < give_up) {
      // The short wait lets the loop notice the end of the boot soon after it comes.
      const Bytes b = Port.far_read(1, 5);
      if (b.empty() || (sequence_a && b[0] == 'A')) continue;
      if ((sequence_a && b[0] == 'T') || (!sequence_a && b[0] == 0x55)) Port.far_write(answer);
      else other.push_back(b[0]);
    }
    // Bytes still waiting when the boot ended are added too, so a length or body sent just before
    // the end cannot go unnoticed.
    const Bytes rest = Port.far_read_available();
    other.insert(other.end(), rest.begin(), rest.end());
    return other;
  }
  // Codes up to BOOT_DONE_OK are final. Higher ones report progress and do not end the boot.
  bool ended() {
    std::lock_guard<std::mutex> hold(g_done_guard);
    for (uint8_t c : g_done_codes)
      if (c <= BOOT_DONE_OK) return true;
    return false;
  }

  Bytes read(size_t n) { return Port.far_read(n, 5000); }
  void write(const Bytes& b) { Port.far_write(b); }

  // The final done code (0 or 1), or 0xFF when none came in time.
  uint8_t wait_end(int ms = 8000) {
    // 0xFF stands for "no final code yet", as it is neither 0 nor 1. Tests pass a wait of 0 to
    // check that a boot is still running.
    uint8_t code = 0xFF;
    enginetest::wait_until(
        [&] {
          std::lock_guard<std::mutex> hold(g_done_guard);
          for (uint8_t c : g_done_codes)
            if (c <= BOOT_DONE_OK) code = c;
          return code != 0xFF;
        },
        ms);
    return code;
  }
  bool saw_code(uint8_t wanted) {
    std::lock_guard<std::mutex> hold(g_done_guard);
    for (uint8_t c : g_done_codes)
      if (c == wanted) return true;
    return false;
  }
  std::string result_text() {
    char status[400];
    LoopLock lock(Engine->LoopMutex);
    dl_fetch_result(CHANNEL, status);
    return status;
  }

  // Members are built in this order and destroyed in reverse, so the folder exists before the port
  // that uses it and outlives it.
  enginetest::ScopedRuntimeDir Runtime;
  testsupport::PortFolder Folder;
  testsupport::PtyPort Port{Folder, "COM3"};
  uint8_t TargetConfig[172];
  Bytes Psi, Ebl;
  BootRequest Request{};
  BootInfo Info{};
};

TEST_F(BootWire, SequenceAWithBuiltInLoadersAndAFourByteEblLength) {
  start(5);
  ASSERT_EQ(answer_syncs({0xC0}, true), 0x30);
  EXPECT_EQ(read(2), (Bytes{0x94, 0x0F}));  // 3988
  Bytes psi = read(3988);
  ASSERT_EQ(psi.size(), 3988u);
  EXPECT_EQ(tag_of(psi), "PLACEHOLDER PSI C5");
  EXPECT_EQ(read(1), Bytes{xor_of(psi)});
  // The second and third bytes choose the width of the EBL length: 0x00, 0xAA asks for four bytes
  // and 0xAA, 0xAA for two. The 0x01 in front accepts the PSI.
  write({0x01, 0x00, 0xAA});
  EXPECT_EQ(read(4), (Bytes{0xD8, 0x81, 0x00, 0x00}));  // 33240 in four bytes
  // Acknowledges the length. The EBL body is read only after this pair.
  write({0xCC, 0xCC});
  Bytes ebl = read(33240);
  ASSERT_EQ(ebl.size(), 33240u);
  EXPECT_EQ(tag_of(ebl), "PLACEHOLDER EBL C5");
  EXPECT_EQ(read(1), Bytes{xor_of(ebl)});
  write({0x01, 0x01});
  write(boot_information());
  ASSERT_EQ(wait_end(), BOOT_DONE_OK) << result_text();
  EXPECT_EQ(bootinfo_status(Info), 2);
  EXPECT_EQ(bootinfo_boot_mode(Info), 0xCCu);
  EXPECT_EQ(bootinfo_ebl_major(Info), 8u);
  EXPECT_EQ(bootinfo_ebl_minor(Info), 3u);
  char text[33];
  bootinfo_version_text(Info, text);
  EXPECT_STREQ(text, "WIRE EBL");
  EXPECT_EQ(bootinfo_capabilities(Info)[1], 8);
  EXPECT_TRUE(saw_code(BOOT_DONE_SYNC_SENT));
  // Sequence A reports that the sync was sent but not the sync phase, which the chipset 1 test
  // expects from sequence B.
  EXPECT_FALSE(saw_code(BOOT_DONE_SYNC_PHASE));
}

TEST_F(BootWire, SequenceAFromTheRequestsLoadersWithATwoByteLength) {
  Bytes psi(300), ebl(1000);
  // The values change from byte to byte and wrap at 256, so a lost, repeated or shifted byte shows
  // up in the comparison.
  for (size_t i = 0; i < psi.size(); ++i) psi[i] = uint8_t(i * 7);
  for (size_t i = 0; i < ebl.size(); ++i) ebl[i] = uint8_t(i * 13 + 1);
  start(2, 0, psi, ebl);
  ASSERT_EQ(answer_syncs({0xB0}, true), 0x30);
  // 300 is 0x012C, sent low byte first. The EBL's 1000 is 0x03E8 and goes out as E8 03.
  EXPECT_EQ(read(2), (Bytes{0x2C, 0x01}));
  EXPECT_EQ(read(300), psi);
  EXPECT_EQ(read(1), Bytes{xor_of(psi)});
  // 0xC1 accepts the PSI here just as 0x01 does in the other tests.
  write({0xC1, 0xAA, 0xAA});
  EXPECT_EQ(read(2), (Bytes{0xE8, 0x03}));
  write({0xCC, 0xCC});
  EXPECT_EQ(read(1000), ebl);
  EXPECT_EQ(read(1), Bytes{xor_of(ebl)});
  // A pair of zeroes ends the EBL stage as well as the 0x01 pair of the test before.
  write({0x00, 0x00});
  write(boot_information());
  ASSERT_EQ(wait_end(), BOOT_DONE_OK) << result_text();
}

TEST_F(BootWire, SequenceAWithALoaderRunningSkipsTheInjection) {
  start(9);
  Bytes answer{0x0B};
  const Bytes info = boot_information();
  // Answer and boot information form one 77-byte write, because the helper below only repeats a
  // fixed answer and cannot send anything in between.
  answer.insert(answer.end(), info.begin(), info.end());
  // The boot information follows the answer at once; no PSI or EBL goes out.
  EXPECT_EQ(answer_syncs_to_end(answer, true), Bytes{});
  ASSERT_EQ(wait_end(), BOOT_DONE_OK) << result_text();
  EXPECT_EQ(bootinfo_boot_mode(Info), 0xCCu);
}

TEST_F(BootWire, SequenceBChipset1SendsTheLengthAsOneByteAndReportsThePhase) {
  start(1);
  ASSERT_EQ(answer_syncs({0x81}, false), 0xFF);  // 255 announced by its single byte
  Bytes psi = read(255);
  EXPECT_EQ(tag_of(psi), "PLACEHOLDER PSI C1 C7");
  EXPECT_EQ(read(1), Bytes{xor_of(psi)});
  write({0xA5, 0x00});
  // 32768 is 0x8000, low byte first. The body follows without the 0xCC pair that the sequence A
  // tests send after the length.
  EXPECT_EQ(read(2), (Bytes{0x00, 0x80}));
  Bytes ebl = read(32768);
  EXPECT_EQ(tag_of(ebl), "PLACEHOLDER EBL C1 C7");
  EXPECT_EQ(read(1), Bytes{xor_of(ebl)});
  // One byte is enough to accept the EBL here, where the sequence A tests send two.
  write({0x01});
  write(boot_information());
  ASSERT_EQ(wait_end(), BOOT_DONE_OK) << result_text();
  EXPECT_TRUE(saw_code(BOOT_DONE_SYNC_PHASE));
}

TEST_F(BootWire, SequenceBChipset8TakesTheSmallPsiWhenTheThirdByteIsLow) {
  // The request brings a PSI of its own, so seeing the built-in one go out proves that the ROM's
  // third byte, 0x05, decided the choice.
  start(8, 0, Bytes(100, 0x11));
  ASSERT_EQ(answer_syncs({0x85, 0x00, 0x05}, false), 0x30);
  EXPECT_EQ(read(2), (Bytes{0xEC, 0x00}));  // 236, not the request's 100
  EXPECT_EQ(tag_of(read(236)), "PLACEHOLDER PSI C8");
}

TEST_F(BootWire, EblTooLongForItsLengthFieldFailsBeforeItIsAnnounced) {
  start(6, 1);  // the 85260-byte NAND EBL
  ASSERT_EQ(answer_syncs({0xC0}, true), 0x30);
  // Skips the two length bytes, the PSI body and its checksum.
  read(2 + 6780 + 1);
  write({0x01, 0xAA, 0xAA});  // the phone asks for a two-byte length
  // A two-byte field ends at 65535. Cut to 16 bits, 85260 would be announced as 19724 and the
  // phone would wait for the wrong number of bytes.
  ASSERT_EQ(wait_end(), BOOT_DONE_FAILED);
  EXPECT_EQ(result_text(), "Error loading EBL.");
  EXPECT_TRUE(Port.far_read(1, 200).empty());  // no truncated length went out
}

TEST_F(BootWire, PsiTooLongForAOneByteLengthFails) {
  // 300 does not fit in one byte and would be announced as 44, so the boot has to end before any
  // length goes out.
  start(7, 0, Bytes(300, 0x22));
  EXPECT_EQ(answer_syncs_to_end({0xA0}, false), Bytes{});
  ASSERT_EQ(wait_end(), BOOT_DONE_FAILED);
  EXPECT_EQ(result_text(), "Error loading EBL loader.");
}

TEST_F(BootWire, ChipsetTwoWithoutAnEblFailsWithAText) {
  start(2);
  ASSERT_EQ(answer_syncs({0xC0}, true), 0x30);
  // The built-in PSI for chipset 2 goes out in full. The missing EBL only matters once the phone
  // has answered and asked for its length.
  read(2 + 16584 + 1);
  write({0x01, 0x00, 0xAA});
  ASSERT_EQ(wait_end(), BOOT_DONE_FAILED);
  EXPECT_EQ(result_text(), "Error loading EBL.");
}

TEST_F(BootWire, WrongAnswersFailWithTheirTexts) {
  struct Case {
    uint32_t chipset;
    Bytes rom_answer;
    Bytes after_psi;  // what the ROM sends after the PSI
    const char* text;
  } cases[] = {
      {5, {0xC0}, {0x7E}, "Ebl loader Checksum error."},
      {5, {0xC0}, {0x01, 0x12, 0x34}, "Unexpected error booting device."},
      {8, {0x85, 0x00, 0x25}, {0x02, 0x00}, "Ebl loader Checksum error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chipset);
    {
      std::lock_guard<std::mutex> hold(g_done_guard);
      // Without this, wait_end would find the failure code of the case before and return before
      // the new boot has ended.
      g_done_codes.clear();
    }
    const bool a = c.chipset == 5;
    start(c.chipset);
    ASSERT_EQ(answer_syncs(c.rom_answer, a), 0x30);
    read(2);
    // The body and one checksum byte: 3988 bytes for chipset 5, 236 for chipset 8.
    read(a ? 3988 + 1 : 236 + 1);
    write(c.after_psi);
    ASSERT_EQ(wait_end(), BOOT_DONE_FAILED);
    EXPECT_EQ(result_text(), c.text);
    // Empties the line, so that the next case does not take leftover bytes for its own boot's
    // first answer.
    Port.far_read_available();
  }
}

TEST_F(BootWire, AnInvalidRomAnswerOfChipset7FailsAtOnce) {
  start(7);
  // 0x55 is the sync byte itself coming back. Chipset 7's judge accepts only 0x81 and 0xA0 and
  // ignores only zero, so this ends the boot.
  EXPECT_EQ(answer_syncs_to_end({0x55}, false), Bytes{});
  ASSERT_EQ(wait_end(), BOOT_DONE_FAILED);
  EXPECT_EQ(result_text(), "Boot acknowledge code is invalid.");
}

TEST_F(BootWire, ASilentPhoneFailsAtTheBootTimeOut) {
  start(8);
  // The sync goes out again and again while the phone stays silent.
  EXPECT_EQ(read(2), (Bytes{0x55, 0x55}));
  EXPECT_EQ(wait_end(0), 0xFF);
  // Moves the clock just past the end of the timer instead of waiting for it. The boot must still
  // be in the named state for this to succeed.
  ASSERT_TRUE(enginetest::move_clock_in_boot_state(CHANNEL, BS_WAIT_ANSWER, 1));
  ASSERT_EQ(wait_end(), BOOT_DONE_FAILED);
  EXPECT_EQ(result_text(), "Rx timeout while booting");
}

TEST_F(BootWire, WithoutATimeOutTheLaterStagesStillTimeOut) {
  // Zero switches the configured time-out off. The stages after the PSI then fall back on a limit
  // of their own, checked below as 10000.
  Engine->BootTimeout = 0;
  start(8);
  ASSERT_EQ(answer_syncs({0x85, 0x00, 0x25}, false), 0x30);
  read(2 + 236 + 1);
  // The phone stops answering after the PSI: 10 s later the boot ends instead of waiting for ever.
  ASSERT_TRUE(enginetest::move_clock_in_boot_state(CHANNEL, BS_WAIT_RX, -500));
  uint64_t passes;
  {
    LoopLock lock(Engine->LoopMutex);
    EXPECT_EQ(boot_context(CHANNEL)->boot_timer.duration, 10000u);
    // The pass count is taken after the clock was moved. Waiting for two more passes gives the
    // worker the chance to end the boot too early before the next check looks.
    passes = Engine->PassCount.load();
  }
  ASSERT_TRUE(enginetest::wait_for_passes(passes, 2));
  EXPECT_EQ(wait_end(0), 0xFF);
  ASSERT_TRUE(enginetest::move_clock_in_boot_state(CHANNEL, BS_WAIT_RX, 1));
  ASSERT_EQ(wait_end(), BOOT_DONE_FAILED);
  EXPECT_EQ(result_text(), "Rx timeout while booting");
}

TEST_F(BootWire, AResetStopsTheBootTimer) {
  Engine->BootTimeout = 200;
  start(5);
  {
    LoopLock lock(Engine->LoopMutex);
    EXPECT_EQ(boot_reset(CHANNEL), BOOT_STARTED);
    // Channel 4 was never opened in this test, so there is no context to reset.
    EXPECT_EQ(boot_reset(4), BOOT_NO_CONTEXT);
  }
  uint64_t passes;
  {
    LoopLock lock(Engine->LoopMutex);
    // Moves the clock by five times the time-out of 200. A timer still running after the reset
    // would expire on the next pass.
    os_set_tick_offset(os_tick_offset() + 1000);
    passes = Engine->PassCount.load();
    dl_wake_worker();
  }
  ASSERT_TRUE(enginetest::wait_for_passes(passes));
  // Neither a final code nor a failure text may appear, since the reset dropped the boot without
  // ending it as a failure.
  EXPECT_EQ(wait_end(0), 0xFF);
  EXPECT_EQ(result_text(), "");
}

TEST_F(BootWire, UnsupportedChipsetsSendNothingAndKeepTheActiveSequence) {
  testsupport::PtyPort other(Folder, "COM4");
  open_channel(4, other);
  start(8);
  // Waits for a first sync, so sequence B is known to be at work before the refused starts are
  // tried.
  ASSERT_FALSE(Port.far_read(1, 2000).empty());
  // The gaps in the supported numbers, the first one above them, and a value that fills all four
  // bytes of the field.
  for (uint32_t chipset : {0u, 3u, 4u, 10u, 0xFFFFFFFFu}) {
    uint8_t tc[172] = {};
    for (int i = 0; i < 4; ++i) tc[i] = uint8_t(chipset >> (8 * i));
    BootRequest request{tc, nullptr, 0, nullptr, 0};
    LoopLock lock(Engine->LoopMutex);
    EXPECT_EQ(boot_start(4, &request, nullptr, on_done), BOOT_CHIPSET_UNSUPPORTED) << chipset;
  }
  EXPECT_TRUE(other.far_read(1, 200).empty());
  // Channel 3 keeps its sequence B syncs.
  Port.far_read_available();
  Bytes b = Port.far_read(1, 2000);
  ASSERT_FALSE(b.empty());
  // Had a refused start switched the active sequence, channel 3 would now be sending "AT".
  EXPECT_EQ(b[0], 0x55);
  // Closes the channel while the local port still exists. The fixture's TearDown closes only
  // channel 3.
  close_channel(4);
}

TEST_F(BootWire, TheLatestStartsSequencePollsEveryContext) {
  testsupport::PtyPort other(Folder, "COM4");
  open_channel(4, other);
  start(8);
  ASSERT_FALSE(Port.far_read(1, 2000).empty());
  // Sets the low byte to 2 and the rest to zero. The buffer and the request are declared outside
  // the locked block because the boot goes on after boot_start returns.
  uint8_t tc[172] = {2};
  BootRequest request{tc, nullptr, 0, nullptr, 0};
  {
    LoopLock lock(Engine->LoopMutex);
    ASSERT_EQ(boot_start(4, &request, nullptr, on_done), BOOT_STARTED);
  }
  // Channel 3's unanswered boot now goes on with sequence A's syncs.
  Port.far_read_available();
  const Bytes b = Port.far_read(4, 2000);
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[0], 'A');
  EXPECT_EQ(b[1], 'T');
  close_channel(4);
}

}  // namespace

namespace {

TEST_F(BootWire, TheManagersResultsForChannelsWithoutABootContext) {
  // The lock is held for the whole test, so nothing here may call the fixture's helpers that take
  // it themselves.
  LoopLock lock(Engine->LoopMutex);
  EXPECT_EQ(boot_open(9), BOOT_LINK_NOT_ACTIVE);  // no link: no context
  EXPECT_EQ(boot_context(9), nullptr);
  EXPECT_EQ(boot_reset(9), BOOT_NO_CONTEXT);
  // Closing a channel that has no context still counts as deleted.
  EXPECT_EQ(boot_close(9), BOOT_DELETED);
  EXPECT_EQ(boot_open(0), BOOT_NO_CONTEXT);
  EXPECT_EQ(boot_open(33), BOOT_NO_CONTEXT);
  // The channel number alone settles the result, so the null request does not matter.
  EXPECT_EQ(boot_start(0, nullptr, nullptr, on_done), BOOT_NO_CONTEXT);
  // A second open of a channel keeps its one context.
  BootContext* c = boot_context(CHANNEL);
  ASSERT_NE(c, nullptr);
  // The second open also reports BOOT_CREATED, so only the unchanged pointer shows that no new
  // context was made.
  EXPECT_EQ(boot_open(CHANNEL), BOOT_CREATED);
  EXPECT_EQ(boot_context(CHANNEL), c);
}

}  // namespace
