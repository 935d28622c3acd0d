// Boot jobs through the library's exports against simulated phones, each test on a private copy of
// the library (no FlashCfi.ini beside it) with its own runtime and port folders: a boot from a boot
// file and from a header image in callback mode with their lines, blocking mode with two channels
// at once, an abort from another thread releasing a blocked boot, a reset replacing a blocked job,
// the end of process, a USB port that never comes, a second open of an open channel, and a callback
// that closes or aborts its own channel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <phonesim/phonesim.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelkEngine.h"
#include "engine_env.h"
#include "prgfile.h"
#include "pty_port.h"

namespace {

struct Seen {
  uint8_t channel;
  StatusCode code;
  std::string text;
};
std::mutex g_guard;
std::vector<Seen> g_seen;
// What a test's callback does besides recording, on the engine's thread (null: nothing). Set before
// the jobs start and cleared once the library is unloaded.
std::function<void(uint8_t, StatusCode, const char*)> g_also;

void on_status(uint8_t channel, StatusCode code, const char* text) {
  {
    std::lock_guard<std::mutex> hold(g_guard);
    g_seen.push_back({channel, code, text});
  }
  if (g_also) g_also(channel, code, text);
}

std::vector<Seen> seen(uint8_t channel) {
  std::lock_guard<std::mutex> hold(g_guard);
  std::vector<Seen> out;
  for (const Seen& s : g_seen)
    if (s.channel == channel) out.push_back(s);
  return out;
}

std::vector<Seen> ends(uint8_t channel) {
  std::vector<Seen> out;
  for (const Seen& s : seen(channel))
    if (s.code == DL_STATUS_DONE || s.code == DL_STATUS_FAILED) out.push_back(s);
  return out;
}

prgfile::Header boot_header(uint32_t flash_size = 0x400000) {
  prgfile::Header h;
  h.set32(prgfile::off::ChipsetId, 5)
      .set32(prgfile::off::BootBaudRate, 115200)
      .set32(prgfile::off::FlashStart, 0xA0000000u)
      .set32(prgfile::off::FlashLength, 0x400000)
      .set32(prgfile::off::FlashSize, flash_size);
  return h;
}

phonesim::PhoneConfig phone_config(unsigned number, phonesim::PortKind kind = phonesim::PortKind::Com) {
  phonesim::PhoneConfig c;
  c.number = number;
  c.chipset = 5;
  c.kind = kind;
  return c;
}

class E2eBoot : public ::testing::Test {
protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> hold(g_guard);
      g_seen.clear();
    }
    Copy.load();
    ASSERT_TRUE(Copy.loaded());
    ASSERT_EQ(enginetest::find_exports(Copy, A), "");
    A.init_callback(on_status);
  }
  void TearDown() override {
    char status[400];
    for (uint32_t ch = 1; ch <= 4; ++ch) A.close(ch, status);
    Copy.unload();
    g_also = nullptr;
    Sim.stop();
  }
  phonesim::Phone& phone(const phonesim::PhoneConfig& config) {
    phonesim::Phone& p = Sim.add_phone(config);
    if (!Started) Sim.start();
    Started = true;
    return p;
  }
  void open(uint32_t ch, const std::string& name) {
    char status[400];
    ASSERT_EQ(A.open(ch, name.c_str(), "", 115200, status), DL_OK) << status;
  }
  // The boot's set-up has handed the job over (its first line is reported under the same lock as
  // the hand-over), so an abort or a reset now finds the blocked job.
  bool boot_started(uint8_t ch) {
    return enginetest::wait_until([&] {
      for (const Seen& s : seen(ch))
        if (s.code == DL_STATUS_MESSAGE && s.text == "Start boot process.") return true;
      return false;
    }, 20000);
  }
  bool wait_ends(uint8_t ch, size_t count, int ms = 20000) {
    return enginetest::wait_until([&] { return ends(ch).size() >= count; }, ms);
  }

  enginetest::ScopedRuntimeDir Runtime;
  enginetest::TempDir Files;
  testsupport::PortFolder Folder;
  phonesim::Simulator Sim{Folder.path()};
  bool Started = false;
  enginetest::EngineCopy Copy{Files.path()};
  enginetest::EngineExports A{};
};

TEST_F(E2eBoot, CallbackModeBootsFromABootFileAndFromAHeaderImage) {
  ASSERT_EQ(A.set_parameter(DL_PARAM_WAIT_MODE, 0), DL_OK);
  phonesim::Phone& p = phone(phone_config(1));
  open(1, "\\\\.\\COM1");
  prgfile::File file = prgfile::boot_file(5);
  file.header.set32(prgfile::off::FlashStart, 0xA0000000u)
      .set32(prgfile::off::FlashLength, 0x400000)
      .set32(prgfile::off::FlashSize, 0x400000);
  const std::string path = file.write(Files.file("boot.fls"));
  char status[400] = "x";
  ASSERT_EQ(A.boot(1, path.c_str(), nullptr, status), DL_OK) << status;
  ASSERT_TRUE(wait_ends(1, 1));
  std::vector<std::string> lines;
  for (const Seen& s : seen(1))
    if (s.code == DL_STATUS_MESSAGE || s.code == DL_STATUS_DETAIL) lines.push_back(s.text);
  for (const char* expected : {"Boot-loader is active", "EBL version: PHONESIM EBL 4.1", "Boot mode is: 00",
                               "Using: Faster CRC, Skipping Empty blocks, , ", "Package length is 4096",
                               "Baud rate set to 115200", "Get flash id.", "CFI stage 1", "Flash ID is: 88170089",
                               "Boot process finished"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  EXPECT_EQ(ends(1).at(0).code, DL_STATUS_DONE) << ends(1).at(0).text;
  EXPECT_EQ(ends(1).at(0).text, "");
  EXPECT_EQ(ends(1).size(), 1u);

  // After the phone is reset, a boot from a header image works the same.
  ASSERT_EQ(A.reset(1, 1, 16, 17, 0, status), DL_OK) << status;
  ASSERT_TRUE(wait_ends(1, 2));
  EXPECT_EQ(ends(1).at(1).code, DL_STATUS_DONE);
  ASSERT_EQ(A.boot_bin(1, boot_header().data(), nullptr, status), DL_OK) << status;
  ASSERT_TRUE(wait_ends(1, 3));
  EXPECT_EQ(ends(1).at(2).code, DL_STATUS_DONE) << ends(1).at(2).text;
  ASSERT_EQ(A.end_of_process(1, status), DL_OK) << status;
  ASSERT_TRUE(wait_ends(1, 4));
  EXPECT_EQ(ends(1).at(3).code, DL_STATUS_DONE) << ends(1).at(3).text;
  EXPECT_EQ(p.requests(0x102).size(), 1u);
}

TEST_F(E2eBoot, BlockingModeTwoChannelsEachReturnTheirOwnResult) {
  ASSERT_EQ(A.set_parameter(DL_PARAM_WAIT_MODE, 1), DL_OK);
  phone(phone_config(1));
  phonesim::Phone& second = phone(phone_config(2));
  open(1, "\\\\.\\COM1");
  open(2, "\\\\.\\COM2");
  int32_t result[3] = {-1, -1, -1};
  char status[3][400] = {};
  const prgfile::Header good = boot_header(), wrong_size = boot_header(0x800000);
  std::thread one([&] { result[1] = A.boot_bin(1, good.data(), nullptr, status[1]); });
  std::thread two([&] { result[2] = A.boot_bin(2, wrong_size.data(), nullptr, status[2]); });
  one.join();
  two.join();
  EXPECT_EQ(result[1], DL_OK) << status[1];
  EXPECT_EQ(result[2], DL_ERROR);
  EXPECT_STREQ(status[2], "The file size 0x00800000 does not match the target flash size 0x00400000");
  EXPECT_TRUE(second.requests(0x085).empty());
  EXPECT_TRUE(ends(1).empty());  // blocking mode: the end is the function's return
}

TEST_F(E2eBoot, AbortFromAnotherThreadReleasesABlockedBoot) {
  ASSERT_EQ(A.set_parameter(DL_PARAM_WAIT_MODE, 1), DL_OK);
  ASSERT_EQ(A.set_parameter(DL_PARAM_BOOT_TIMEOUT, 0), DL_OK);
  open(1, "\\\\.\\USB5");  // no phone ever comes: with time-out 0 the boot waits for good
  std::atomic<int32_t> result{-1};
  char status[400] = {};
  std::thread boot([&] { result = A.boot_bin(1, boot_header().data(), nullptr, status); });
  ASSERT_TRUE(boot_started(1));
  EXPECT_EQ(result, -1);
  char abort_status[400] = "x";
  EXPECT_EQ(A.abort(1, abort_status), DL_OK) << abort_status;
  boot.join();
  EXPECT_EQ(result, DL_ERROR);

  // With a time-out the boot ends with the USB time-out text.
  ASSERT_EQ(A.set_parameter(DL_PARAM_BOOT_TIMEOUT, 300), DL_OK);
  EXPECT_EQ(A.boot_bin(1, boot_header().data(), nullptr, status), DL_ERROR);
  EXPECT_STREQ(status, "USB Boot Timeout");
}

TEST_F(E2eBoot, ForceResetReplacesABlockedJob) {
  ASSERT_EQ(A.set_parameter(DL_PARAM_WAIT_MODE, 1), DL_OK);
  ASSERT_EQ(A.set_parameter(DL_PARAM_BOOT_TIMEOUT, 0), DL_OK);
  phonesim::Phone& p = phone(phone_config(3, phonesim::PortKind::Usb));
  // The phone takes the boot's bytes and never answers.
  p.inject(phonesim::Fault::boot(phonesim::BootStage::RomAnswer, phonesim::FaultAction::Stall));
  open(1, "\\\\.\\USB3");
  std::atomic<int32_t> boot_result{-1};
  char boot_status[400] = {};
  std::thread boot([&] { boot_result = A.boot_bin(1, boot_header().data(), nullptr, boot_status); });
  ASSERT_TRUE(boot_started(1));
  // The job is blocked once the phone has taken its sync: before that the boot may still be waiting
  // for its USB port, and a reset then has no port to send on.
  ASSERT_TRUE(Sim.wait_for([&] {
    for (const phonesim::Received& r : p.received())
      if (r.kind == phonesim::Received::Kind::Sync) return true;
    return false;
  }, 20000));
  EXPECT_EQ(boot_result, -1);
  char status[400] = "x";
  EXPECT_EQ(A.reset(1, 1, 16, 17, 0, status), DL_OK) << status;  // on USB the reset waits 2 ms
  boot.join();
  EXPECT_EQ(boot_result, DL_ERROR);
}

TEST_F(E2eBoot, ASecondOpenOfAnOpenChannelIsRefusedAndChangesNothing) {
  ASSERT_EQ(A.set_parameter(DL_PARAM_WAIT_MODE, 1), DL_OK);
  struct Case {
    uint8_t channel;
    phonesim::PortKind kind;
    const char* first;
    const char* second;
  } cases[] = {
      {1, phonesim::PortKind::Com, "\\\\.\\COM1", "\\\\.\\USB1"},
      {2, phonesim::PortKind::Usb, "\\\\.\\USB2", "\\\\.\\COM2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    phone(phone_config(c.channel, c.kind));
    open(c.channel, c.first);
    char status[400];
    EXPECT_EQ(A.open(c.channel, c.second, "", 115200, status), DL_ERROR);
    EXPECT_EQ(std::string(status), "Channel " + std::to_string(c.channel) + " cannot be opened twice.");
    // The first opening is intact: its port and the engine's mode still carry a whole boot.
    EXPECT_EQ(A.boot_bin(c.channel, boot_header().data(), nullptr, status), DL_OK) << status;
  }
}

TEST_F(E2eBoot, AUsbBootWaitingForItsPortLooksAtMostEvery20ms) {
  ASSERT_EQ(A.set_parameter(DL_PARAM_WAIT_MODE, 0), DL_OK);
  ASSERT_EQ(A.set_parameter(DL_PARAM_BOOT_TIMEOUT, 0), DL_OK);
  // The port's name leads to a terminal that the test holds locked: every look opens it, finds it
  // in use and lets it go. The opens are counted.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  const int held = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const int watch = ::inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, slave.c_str(), IN_OPEN), 0);
  ASSERT_EQ(::symlink(slave.c_str(), Folder.file("USB9").c_str()), 0);
  open(1, "\\\\.\\USB9");
  char status[400];
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(A.boot_bin(1, boot_header().data(), nullptr, status), DL_OK) << status;

  // Each open is stamped when it is read, never before it happened.
  std::vector<std::chrono::steady_clock::time_point> opens;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (opens.size() < 6 && std::chrono::steady_clock::now() < give_up) {
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    alignas(inotify_event) char events[4096];
    const ssize_t got = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      if (e->mask & IN_OPEN) opens.push_back(std::chrono::steady_clock::now());
      at += ssize_t(sizeof(inotify_event) + e->len);
    }
  }
  EXPECT_EQ(A.abort(1, status), DL_OK) << status;
  ::close(watch);
  ::close(held);
  ::close(master);
  ASSERT_GE(opens.size(), 6u);
  // Five waits of more than 20 ms each lie between the first look and the sixth.
  EXPECT_GE(opens[5] - start, std::chrono::milliseconds(100));
}

TEST_F(E2eBoot, CloseOrAbortFromTheCallbackEndsTheJobThereForGood) {
  // At each kind of place a status leaves the engine: the boot ROM's answer, the loader choice, a
  // step of the state machine, a loader's error report, the end of a job. Nothing may touch the
  // freed records (run under ASan), and the text handed to the callback stays what it was.
  ASSERT_EQ(A.set_parameter(DL_PARAM_WAIT_MODE, 0), DL_OK);
  enum class Act { Close, Abort };
  struct Case {
    StatusCode code;
    const char* text;
    bool error_report;   // the phone answers ReqSetProtConf with an error report
    bool no_psi;         // the phone must never get the PSI
    bool no_prot_conf;   // nor ReqSetProtConf
  };
  static const Case cases[] = {
      {DL_STATUS_MESSAGE, "Device synchronized.", false, true, true},
      {DL_STATUS_DETAIL, "Injecting EBL-Loader (PSI).", false, true, true},
      {DL_STATUS_DETAIL, "Boot-loader is active", false, false, true},
      {DL_STATUS_MESSAGE, "\nError in EBL target", true, false, false},
      {DL_STATUS_DETAIL, "Boot process finished", false, false, false},
      {DL_STATUS_DONE, "", false, false, false},
  };
  // The trigger and what the callback did, under their own lock (the callback re-enters itself);
  // static, as the callback may still run after the test's body when an assertion ends it early.
  static std::recursive_mutex guard;
  static uint8_t trigger_channel = 0;
  static const Case* trigger = nullptr;
  static Act act = Act::Close;
  static int32_t act_result = -1;
  static std::string act_status;
  g_also = [this](uint8_t channel, StatusCode code, const char* text) {
    std::lock_guard<std::recursive_mutex> hold(guard);
    if (!trigger || channel != trigger_channel || code != trigger->code || (trigger->text[0] && std::string(text) != trigger->text))
      return;
    trigger = nullptr;
    const std::string before = text;
    char status[400] = {};
    act_result = act == Act::Close ? A.close(channel, status) : A.abort(channel, status);
    act_status = status;
    EXPECT_EQ(before, text);
  };
  prgfile::File file = prgfile::boot_file(5, std::vector<uint8_t>(64, 0x11), std::vector<uint8_t>(256, 0x22));
  file.header.set32(prgfile::off::FlashStart, 0xA0000000u)
      .set32(prgfile::off::FlashLength, 0x400000)
      .set32(prgfile::off::FlashSize, 0x400000);
  const std::string boot = file.write(Files.file("boot.fls"));

  uint8_t next = 1;  // each case boots a pair of phones on their own channels
  for (const Case& c : cases) {
    for (Act a : {Act::Close, Act::Abort}) {
      SCOPED_TRACE(std::string(c.text) + (a == Act::Close ? " / close" : " / abort"));
      const uint8_t one = next++, two = next++;
      phonesim::Phone* pair[2];
      for (uint8_t i = 0; i < 2; ++i) {
        phonesim::PhoneConfig config = phone_config(i == 0 ? one : two);
        config.psi_check = config.ebl_check = phonesim::LoaderCheck::Any;  // the file's own loaders
        pair[i] = &phone(config);
        open(i == 0 ? one : two, "\\\\.\\COM" + std::to_string(i == 0 ? one : two));
      }
      if (c.error_report) {
        phonesim::Fault f = phonesim::Fault::request(0x086, phonesim::FaultAction::ErrorReport);
        f.bytes = phonesim::error_report(3, 1234, 2, {0x04, 0x00});
        pair[0]->inject(f);
      }
      {
        std::lock_guard<std::recursive_mutex> hold(guard);
        trigger_channel = one;
        trigger = &c;
        act = a;
        act_result = -1;
      }
      char status[400];
      ASSERT_EQ(A.boot(one, boot.c_str(), nullptr, status), DL_OK) << status;
      ASSERT_TRUE(enginetest::wait_until([] {
        std::lock_guard<std::recursive_mutex> hold(guard);
        return trigger == nullptr;
      }, 20000));
      EXPECT_EQ(act_result, DL_OK) << act_status;
      const size_t ended = ends(one).size();
      // Another boot keeps the worker passing over whatever is left of the stopped channel.
      ASSERT_EQ(A.boot(two, boot.c_str(), nullptr, status), DL_OK) << status;
      ASSERT_TRUE(wait_ends(two, 1));
      EXPECT_EQ(ends(one).size(), ended) << "the stopped job went on to an end";
      EXPECT_EQ(ended, c.code == DL_STATUS_DONE ? 1u : 0u);
      const auto got = pair[0]->received();
      const bool psi = std::any_of(got.begin(), got.end(),
                                   [](const phonesim::Received& r) { return r.kind == phonesim::Received::Kind::Psi; });
      if (c.no_psi) {
        EXPECT_FALSE(psi);
      }
      if (c.no_prot_conf) {
        EXPECT_TRUE(pair[0]->requests(0x086).empty());
      }
      // A closed channel opens again; an aborted one is idle and closes.
      if (a == Act::Close) open(one, "\\\\.\\COM" + std::to_string(one));
      EXPECT_EQ(A.close(one, status), DL_OK) << status;
      EXPECT_EQ(A.close(two, status), DL_OK) << status;
    }
  }
}

}  // namespace
