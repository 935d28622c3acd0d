// Boots against the simulated phone, started through the boot manager as the state machine starts
// them: each sequence from built-in images and from a boot file's loaders, the choice of built-in
// image that the phone's tag check catches when wrong, the boot's failures, an abort, and the
// control lines applied at the boot phases.
#include <gtest/gtest.h>

#include <phonesim/phonesim.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boot_clock.h"
#include "bootmgr.h"
#include "bootseq.h"
#include "channel.h"
#include "core.h"
#include "engine_env.h"
#include "link.h"
#include "prgfile.h"
#include "pty_port.h"

namespace {

using Bytes = std::vector<uint8_t>;
using phonesim::BootStage;
using phonesim::FaultAction;
using phonesim::LoaderCheck;

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 31);
  return b;
}

class PhoneBoot : public ::testing::Test {
protected:
  void SetUp() override {
    engine_load();
    Engine->BootTimeout = 8000;
  }
  void TearDown() override {
    {
      LoopLock lock(Engine->LoopMutex);
      char status[400];
      for (uint8_t ch = 1; ch <= 8; ++ch) dl_close_channel(ch, status);
    }
    engine_unload();
    Sim.stop();
    os_set_tick_offset(0);
  }

  phonesim::Phone& phone(phonesim::PhoneConfig config) {
    phonesim::Phone& p = Sim.add_phone(config);
    if (!Started) Sim.start();
    Started = true;
    return p;
  }

  void open(uint8_t ch) {
    char status[400];
    LoopLock lock(Engine->LoopMutex);
    const std::string name = "\\\\.\\COM" + std::to_string(ch);
    ASSERT_EQ(dl_open_channel(ch, name.c_str(), "", 115200, status), JOB_STARTED) << status;
  }

  // The set-up of a boot from a file, then its start as the state machine makes it.
  void boot_file(uint8_t ch, const prgfile::File& f, ControlSignals* lines = nullptr) {
    const std::string path = f.write(Files.file("boot" + std::to_string(ch) + ".fls"));
    char status[400];
    LoopLock lock(Engine->LoopMutex);
    ASSERT_EQ(dl_setup_boot(ch, path.c_str(), lines, DL_MODE_CALLBACK, status), JOB_STARTED) << status;
    start(ch);
  }
  void boot_builtin(uint8_t ch, uint32_t chipset, uint32_t nand = 0) {
    prgfile::Header h;
    h.set32(prgfile::off::ChipsetId, chipset).set32(prgfile::off::NandFlash, nand);
    char status[400];
    LoopLock lock(Engine->LoopMutex);
    ASSERT_EQ(dl_setup_boot_bin(ch, h.data(), DL_MODE_CALLBACK, status), JOB_STARTED) << status;
    start(ch);
  }
  void start(uint8_t ch) {
    DownloadChannel* r = dl_find_channel(ch);
    r->boot_done = 0;
    link_set_baudrate(ch, 115200);
    ASSERT_EQ(boot_start(ch, &r->boot_request, &r->boot_info, dl_boot_done), BOOT_STARTED);
    r->state = DS_WAIT_BOOT;
    dl_wake_worker();
  }

  // The boot's result (1 booted, 0 failed), or -1 when it has not ended in time.
  int wait_boot(uint8_t ch, int ms = 15000) {
    int result = -1;
    enginetest::wait_until(
        [&] {
          LoopLock lock(Engine->LoopMutex);
          DownloadChannel* r = dl_find_channel(ch);
          if (r && r->boot_done) result = r->boot_result;
          return result >= 0;
        },
        ms);
    return result;
  }
  std::string text(uint8_t ch) {
    LoopLock lock(Engine->LoopMutex);
    return dl_find_channel(ch)->result_text;
  }
  BootInfo info(uint8_t ch) {
    LoopLock lock(Engine->LoopMutex);
    return dl_find_channel(ch)->boot_info;
  }

  enginetest::ScopedRuntimeDir Runtime;
  enginetest::TempDir Files;
  testsupport::PortFolder Folder;
  phonesim::Simulator Sim{Folder.path()};
  bool Started = false;
};

TEST_F(PhoneBoot, EverySequenceBootsFromItsBuiltInImages) {
  struct Case {
    uint8_t ch;
    uint32_t chipset;
    Bytes rom_answer;
    bool nand;
    bool ebl_length_4;
  } cases[] = {
      {1, 5, {}, false, true},
      {2, 9, {0xE1}, false, true},        // the first chipset-9 PSI
      {3, 9, {0xE3}, false, false},       // the second one
      {4, 6, {}, true, true},             // the NAND EBL, whose length needs four bytes
      {5, 6, {}, false, false},
      {6, 8, {0x85, 0x00, 0x15}, false, true},  // the long chipset-8 PSI
      {7, 1, {}, false, true},
      {8, 7, {0x81}, false, true},
  };
  for (const Case& c : cases) {
    phonesim::PhoneConfig config;
    config.number = c.ch;
    config.chipset = c.chipset;
    config.rom_answer = c.rom_answer;
    config.nand = c.nand;
    config.ebl_length_4 = c.ebl_length_4;
    phone(config);
  }
  // Channels that boot at the same moment must share a sequence: one at a time here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ch);
    open(c.ch);
    boot_builtin(c.ch, c.chipset, c.nand ? 1 : 0);
    ASSERT_EQ(wait_boot(c.ch), 1) << text(c.ch);
    EXPECT_EQ(text(c.ch), "");
    const BootInfo i = info(c.ch);
    EXPECT_EQ(bootinfo_status(i), 2);
    EXPECT_EQ(bootinfo_ebl_major(i), 4u);
    EXPECT_EQ(bootinfo_ebl_minor(i), 1u);
    char version[33];
    bootinfo_version_text(i, version);
    EXPECT_STREQ(version, "PHONESIM EBL");
    EXPECT_EQ(bootinfo_capabilities(i)[1], 8);
    EXPECT_EQ(Sim.phones()[c.ch - 1]->mode(), phonesim::Mode::Loader);
  }
}

TEST_F(PhoneBoot, ABootFilesLoadersGoOutAsTheyAre) {
  const Bytes psi = pattern(1200, 3), ebl = pattern(5000, 9);
  struct Case {
    uint8_t ch;
    uint32_t chipset;
  } cases[] = {{1, 2}, {2, 5}, {3, 8}, {4, 7}};
  for (const Case& c : cases) {
    phonesim::PhoneConfig config;
    config.number = c.ch;
    config.chipset = c.chipset;
    config.psi_check = LoaderCheck::Any;
    config.ebl_check = LoaderCheck::Any;
    phone(config);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chipset);
    open(c.ch);
    // Chipsets 1 and 7 announce the PSI in one byte: their file PSI is short.
    const Bytes file_psi = c.chipset == 7 ? Bytes(psi.begin(), psi.begin() + 200) : psi;
    boot_file(c.ch, prgfile::boot_file(c.chipset, file_psi, ebl));
    ASSERT_EQ(wait_boot(c.ch), 1) << text(c.ch);
    Bytes got_psi, got_ebl;
    for (const phonesim::Received& r : Sim.phones()[c.ch - 1]->received()) {
      if (r.kind == phonesim::Received::Kind::Psi) got_psi = r.data;
      if (r.kind == phonesim::Received::Kind::Ebl) got_ebl = r.data;
    }
    EXPECT_EQ(got_psi, file_psi);
    EXPECT_EQ(got_ebl, ebl);
  }
}

TEST_F(PhoneBoot, AChipset8RomWithALowThirdByteTakesTheSmallBuiltInPsi) {
  phonesim::PhoneConfig config;
  config.number = 1;
  config.chipset = 8;
  config.rom_answer = {0x85, 0x00, 0x05};
  config.ebl_check = LoaderCheck::Any;
  phone(config);
  open(1);
  // The file's own PSI would be refused by the phone's tag check.
  boot_file(1, prgfile::boot_file(8, pattern(300, 1), pattern(900, 2)));
  ASSERT_EQ(wait_boot(1), 1) << text(1);
}

TEST_F(PhoneBoot, FailuresEndTheBootWithTheirTexts) {
  // Where the phone falls silent, the boot time-out comes from the tick source, at the state in
  // which the boot then waits; that state chooses the text.
  struct Case {
    uint8_t ch;
    uint32_t chipset;
    phonesim::Fault fault;
    bool file_psi;  // a PSI the phone's tag check refuses
    uint16_t wait_state, wait_step;  // where the time-out comes (state 0: the boot ends by itself)
    const char* text;
  } cases[] = {
      {1, 8, phonesim::Fault::boot(BootStage::RomAnswer, FaultAction::Silence), false, BS_WAIT_ANSWER, 0,
       "Rx timeout while booting"},
      // Sequence A waits for its resend period before it reads the ROM's answer.
      {2, 5, phonesim::Fault::boot(BootStage::RomAnswer, FaultAction::Silence), false, BS_SYNC_DONE, 0,
       "Timeout waiting for boot acknowledge code."},
      {3, 5, phonesim::Fault::boot(BootStage::PsiAck, FaultAction::Silence), true, 0, 0,
       "Ebl loader Checksum error."},
      {4, 7, phonesim::Fault::boot(BootStage::PsiAck, FaultAction::HangUp), false, 0, 0,
       "Rx timeout while booting"},
      {5, 9, phonesim::Fault::boot(BootStage::EblAck, FaultAction::Silence), false, BS_WAIT_RX, BS_EBL_ACK,
       "Rx timeout while booting"},
  };
  for (Case& c : cases) {
    phonesim::PhoneConfig config;
    config.number = c.ch;
    config.chipset = c.chipset;
    c.fault.times = 0;
    phonesim::Phone& p = phone(config);
    if (!c.file_psi) p.inject(c.fault);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.ch));
    open(c.ch);
    if (c.file_psi) boot_file(c.ch, prgfile::boot_file(c.chipset, pattern(400, 5)));
    else boot_builtin(c.ch, c.chipset);
    if (c.wait_state) {
      const phonesim::Phone& p = *Sim.phones()[c.ch - 1];
      if (c.wait_state == BS_WAIT_ANSWER || c.wait_state == BS_SYNC_DONE) {
        ASSERT_TRUE(Sim.wait_for([&] { return p.received().size() >= 2; }, 5000));  // syncs repeated
      }
      const uint16_t state = c.wait_state, step = c.wait_step;
      ASSERT_TRUE(enginetest::move_clock_when(
          c.ch, [&](const BootContext& b) { return b.state == state && (!step || b.receive_step == step); }, 1,
          10000));
    }
    ASSERT_EQ(wait_boot(c.ch), 0);
    EXPECT_EQ(text(c.ch), c.text);
  }
}

TEST_F(PhoneBoot, AnAbortedBootWritesNothingLaterAndTheNextBootWorks) {
  phonesim::PhoneConfig config;
  config.number = 1;
  config.chipset = 8;
  phonesim::Phone& p = phone(config);
  phonesim::Fault stall = phonesim::Fault::boot(BootStage::RomAnswer, FaultAction::Silence);
  stall.times = 0;
  p.inject(stall);
  open(1);
  boot_builtin(1, 8);
  EXPECT_TRUE(Sim.wait_for([&] { return !p.received().empty(); }, 3000));
  uint64_t passes;
  {
    char status[400];
    LoopLock lock(Engine->LoopMutex);
    ASSERT_EQ(dl_abort(1, status), JOB_STARTED);
    os_set_tick_offset(os_tick_offset() + Engine->BootTimeout + 1);
    passes = Engine->PassCount.load();
    dl_wake_worker();
  }
  // Past the boot time-out: no failure of the aborted boot reaches the channel.
  ASSERT_TRUE(enginetest::wait_for_passes(passes));
  EXPECT_EQ(wait_boot(1, 0), -1);
  EXPECT_EQ(text(1), "");
  p.clear_faults();
  boot_builtin(1, 8);
  ASSERT_EQ(wait_boot(1), 1) << text(1);
}

TEST_F(PhoneBoot, ControlLinesAreAppliedAtTheBootPhases) {
  struct Case {
    uint8_t ch;
    uint32_t chipset;
    bool dsr;
    bool dtr, rts;  // after the boot
  } cases[] = {
      {1, 7, true, true, false},   // the ROM's answer brings the "^" phase
      {2, 5, false, false, true},  // sequence A has none: the pulses keep their first level
  };
  for (const Case& c : cases) {
    phonesim::PhoneConfig config;
    config.number = c.ch;
    config.chipset = c.chipset;
    config.lines.dsr = c.dsr;
    phone(config);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chipset);
    open(c.ch);
    ControlSignals lines{SIGNAL_PULSE_0, SIGNAL_PULSE_1, 0, 7, 0, 0};
    boot_file(c.ch, prgfile::boot_file(c.chipset), &lines);
    ASSERT_EQ(wait_boot(c.ch), 1) << text(c.ch);
    const phonesim::ControlLines out = Sim.phones()[c.ch - 1]->control();
    EXPECT_EQ(out.dtr, c.dtr);
    EXPECT_EQ(out.rts, c.rts);
    LoopLock lock(Engine->LoopMutex);
    EXPECT_EQ(lines.DsrState, c.dsr ? 1 : 0);
  }
}

}  // namespace

namespace {

// A USB port opens only when the phone is there: the boot opens it by name, as the state machine
// does while it waits for the port, and the handshake then reads each answer without a queue test.
TEST_F(PhoneBoot, BootsOverAUsbPortOpenedWhenThePhoneIsThere) {
  struct Case {
    uint8_t ch;
    uint32_t chipset;
  } cases[] = {{3, 5}, {4, 8}};
  for (const Case& c : cases) {
    phonesim::PhoneConfig config;
    config.kind = phonesim::PortKind::Usb;
    config.number = c.ch;
    config.chipset = c.chipset;
    phone(config);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chipset);
    const std::string name = "\\\\.\\USB" + std::to_string(c.ch);
    {
      char status[400];
      LoopLock lock(Engine->LoopMutex);
      ASSERT_EQ(dl_open_channel(c.ch, name.c_str(), "", 115200, status), JOB_STARTED) << status;
      LinkPortName port{};
      std::snprintf(port.name, sizeof port.name, "%s", name.c_str());
      port.baud_rate = 115200;
      ASSERT_EQ(link_open(c.ch, port), LINK_OPENED);
    }
    boot_builtin(c.ch, c.chipset);
    ASSERT_EQ(wait_boot(c.ch), 1) << text(c.ch);
  }
}

}  // namespace
