// Test fixture for jobs of the state machine against simulated phones: a loaded engine (its layers
// called directly, not through the library) in callback mode that records every status, a port
// folder with a phonesim Simulator, and helpers to open channels, hand jobs to the state machine and
// wait for their ends; and the data and files those jobs are given.
#pragma once

#include <gtest/gtest.h>

#include <phonesim/phonesim.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "channel.h"
#include "core.h"
#include "engine_env.h"
#include "os/tick.h"
#include "prgfile.h"
#include "pty_port.h"

namespace jobtest {

// The phone's default flash: from 0xA0000000, in sectors of 128 KiB.
constexpr uint32_t kBase = prgfile::PHONE_FLASH_START;
constexpr uint32_t kSector = 0x20000;

struct Status {
  uint8_t channel;
  uint32_t code;
  std::string text;
};

// The statuses every callback of the engine delivered, in order.
class StatusLog {
public:
  void add(uint8_t channel, uint32_t code, const char* text) {
    std::lock_guard<std::mutex> lock(Mutex);
    Entries.push_back({channel, code, text ? text : ""});
  }
  std::vector<Status> of(uint8_t channel) const {
    std::lock_guard<std::mutex> lock(Mutex);
    std::vector<Status> out;
    for (const Status& s : Entries)
      if (s.channel == channel) out.push_back(s);
    return out;
  }
  std::vector<std::string> texts(uint8_t channel, uint32_t code) const {
    std::vector<std::string> out;
    for (const Status& s : of(channel))
      if (s.code == code) out.push_back(s.text);
    return out;
  }
  std::vector<Status> ends(uint8_t channel) const {
    std::vector<Status> out;
    for (const Status& s : of(channel))
      if (s.code == DL_STATUS_DONE || s.code == DL_STATUS_FAILED) out.push_back(s);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(Mutex);
    Entries.clear();
  }

private:
  mutable std::mutex Mutex;
  std::vector<Status> Entries;
};

inline StatusLog* ActiveLog = nullptr;
inline void record_status(uint8_t channel, StatusCode code, const char* text) {
  if (ActiveLog) ActiveLog->add(channel, code, text);
}

class JobPhones {
public:
  JobPhones() {
    ActiveLog = &Log;
    engine_load();
    Engine->Callback = record_status;
    Engine->WaitMode = DL_MODE_CALLBACK;
    Engine->BootTimeout = 8000;
  }
  ~JobPhones() {
    {
      LoopLock lock(Engine->LoopMutex);
      char status[400];
      for (uint8_t ch = 1; ch <= MAX_CHANNEL; ++ch)
        if (dl_find_channel(ch)) dl_close_channel(ch, status);
    }
    engine_unload();
    os_set_tick_offset(0);
    Sim.stop();
    ActiveLog = nullptr;
  }
  JobPhones(const JobPhones&) = delete;
  JobPhones& operator=(const JobPhones&) = delete;

  phonesim::Phone& phone(const phonesim::PhoneConfig& config) {
    phonesim::Phone& p = Sim.add_phone(config);
    if (!Started) Sim.start();
    Started = true;
    return p;
  }

  void open(uint8_t channel, const std::string& port_name, uint32_t baud = 115200) {
    char status[400];
    LoopLock lock(Engine->LoopMutex);
    ASSERT_EQ(dl_open_channel(channel, port_name.c_str(), "", baud, status), JOB_STARTED) << status;
  }
  void open_com(uint8_t channel, uint32_t baud = 115200) {
    open(channel, "\\\\.\\COM" + std::to_string(channel), baud);
  }

  // A built-in style boot header for the phone's default flash (one 4 MiB device at 0xA0000000).
  static prgfile::Header boot_header(uint32_t chipset = 5, uint32_t boot_baud = 115200) {
    return prgfile::phone_boot_header(chipset, boot_baud);
  }

  // Hands a boot from a header image to the state machine; the set-up's result (0 = started).
  uint8_t boot(uint8_t channel, const prgfile::Header& header) {
    char status[400];
    LoopLock lock(Engine->LoopMutex);
    const uint8_t result = dl_setup_boot_bin(channel, header.data(), DL_MODE_CALLBACK, status);
    SetupText = status;
    dl_wake_worker();
    return result;
  }
  uint8_t reset(uint8_t channel, uint8_t mode = 1, uint8_t p1 = 16, uint8_t p2 = 17, uint8_t p3 = 0) {
    char status[400];
    LoopLock lock(Engine->LoopMutex);
    const uint8_t result = dl_setup_reset(channel, mode, p1, p2, p3, DL_MODE_CALLBACK, status);
    SetupText = status;
    dl_wake_worker();
    return result;
  }
  uint8_t end_of_process(uint8_t channel) {
    char status[400];
    LoopLock lock(Engine->LoopMutex);
    const uint8_t result = dl_setup_end_of_process(channel, DL_MODE_CALLBACK, status);
    SetupText = status;
    dl_wake_worker();
    return result;
  }

  // Hands a job to the state machine through its set-up, under the lock; the set-up's result, its
  // text in setup_text().
  uint8_t start(const std::function<JobStartResult(char*)>& setup) {
    char status[400] = {};
    LoopLock lock(Engine->LoopMutex);
    const JobStartResult result = setup(status);
    SetupText = status;
    dl_wake_worker();
    return result;
  }

  // Boots the channel with `header` to its end, which must be DONE; the statuses are cleared after.
  void boot_done(uint8_t channel, const prgfile::Header& header) {
    const size_t before = Log.ends(channel).size();
    EXPECT_EQ(boot(channel, header), JOB_STARTED) << SetupText;
    EXPECT_TRUE(wait_end(channel, before));
    const auto ends = Log.ends(channel);
    EXPECT_TRUE(ends.size() > before && ends.back().code == DL_STATUS_DONE)
        << (ends.size() > before ? ends.back().text : "no end");
    Log.clear();
  }
  // A phone on COMn, booted with `header` on channel n; the boot's statuses and requests are cleared.
  phonesim::Phone& booted(uint8_t channel, const phonesim::PhoneConfig& config, const prgfile::Header& header) {
    phonesim::Phone& p = phone(config);
    open_com(channel);
    boot_done(channel, header);
    p.clear_received();
    return p;
  }
  // Runs a job to its end, waiting `ms` at the most: the end's status (code 99 with the set-up's
  // text when the set-up refused the job, "no end" when none came).
  Status run(uint8_t channel, const std::function<JobStartResult(char*)>& setup, int ms = 20000) {
    const size_t before = Log.ends(channel).size();
    const uint8_t result = start(setup);
    EXPECT_EQ(result, JOB_STARTED) << SetupText;
    if (result != JOB_STARTED) return {channel, 99, SetupText};
    EXPECT_TRUE(wait_end(channel, before, ms));
    const auto ends = Log.ends(channel);
    return ends.size() > before ? ends.back() : Status{channel, 99, "no end"};
  }

  // Waits until the channel has more than `already` job ends; false on time-out.
  bool wait_end(uint8_t channel, size_t already = 0, int ms = 20000) {
    return enginetest::wait_until([&] { return Log.ends(channel).size() > already; }, ms);
  }
  // The channel's job state (DownloadState), 0xFF without a record.
  uint8_t state(uint8_t channel) {
    LoopLock lock(Engine->LoopMutex);
    DownloadChannel* r = dl_find_channel(channel);
    return r ? r->state : 0xFF;
  }
  bool wait_state(uint8_t channel, uint8_t wanted, int ms = 20000) {
    return enginetest::wait_until([&] { return state(channel) == wanted; }, ms);
  }
  // Moves the engine's tick source on, so that a timer armed earlier expires without a wait.
  static void skip_ms(uint32_t ms) { os_set_tick_offset(os_tick_offset() + ms); }

  StatusLog& log() { return Log; }
  phonesim::Simulator& sim() { return Sim; }
  std::string file(const std::string& name) const { return Files.file(name); }
  const std::string& folder() const { return Files.path(); }
  const std::string& setup_text() const { return SetupText; }

private:
  enginetest::ScopedRuntimeDir Runtime;
  enginetest::TempDir Files;
  testsupport::PortFolder Folder;
  phonesim::Simulator Sim{Folder.path()};
  bool Started = false;
  StatusLog Log;
  std::string SetupText;
};

// A test of jobs on phones that boot with its own boot header unless told otherwise, each job waited
// for `job_ms` at the most.
class PhoneJobTest : public ::testing::Test {
protected:
  explicit PhoneJobTest(const prgfile::Header& boot, int job_ms = 20000) : Boot(boot), JobMs(job_ms) {}

  // A phone on COMn, booted on channel n; the boot's statuses and requests are cleared.
  phonesim::Phone& booted(uint8_t ch, const phonesim::PhoneConfig& config) { return booted(ch, config, Boot); }
  phonesim::Phone& booted(uint8_t ch, const phonesim::PhoneConfig& config, const prgfile::Header& boot) {
    return J.booted(ch, config, boot);
  }
  void boot_again(uint8_t ch) { boot_again(ch, Boot); }
  void boot_again(uint8_t ch, const prgfile::Header& boot) { J.boot_done(ch, boot); }

  // Hands a job to the state machine through its set-up, under the lock.
  uint8_t start(const std::function<JobStartResult(char*)>& setup) { return J.start(setup); }
  // Runs a job to its end: the end's status.
  Status run(uint8_t ch, const std::function<JobStartResult(char*)>& setup) { return J.run(ch, setup, JobMs); }
  Status fls(uint8_t ch, const std::string& file) {
    return run(ch, [&](char* s) { return dl_setup_download_fls(ch, file.c_str(), DL_MODE_CALLBACK, s); });
  }
  Status erase(uint8_t ch, uint32_t start_address, uint32_t length) {
    return run(ch, [&](char* s) { return dl_setup_erase(ch, start_address, length, 0, DL_MODE_CALLBACK, s); });
  }

  JobPhones J;

private:
  const prgfile::Header Boot;
  const int JobMs;
};

// A job that ended well: DONE, with no text.
inline void expect_done(const Status& end) {
  EXPECT_EQ(end.code, DL_STATUS_DONE) << end.text;
  EXPECT_EQ(end.text, "");
}

// ---- The data of the jobs ---------------------------------------------------------------------

using Bytes = std::vector<uint8_t>;

// Deterministic data with all-0xFF stretches of `ff_block` bytes every other block when it is set.
inline Bytes pattern(uint32_t length, uint32_t seed, uint32_t ff_block = 0) {
  Bytes out(length);
  uint32_t x = seed * 2654435761u + 12345;
  for (uint32_t i = 0; i < length; ++i) {
    x = x * 1103515245u + 12345;
    out[i] = uint8_t(x >> 16);
    if (ff_block && (i / ff_block) % 2 == 1) out[i] = 0xFF;
  }
  return out;
}

// XOR of the 16-bit little-endian words of `n` bytes from `from` (to the end by default).
inline uint16_t xor16(const Bytes& b, size_t from = 0, size_t n = std::string::npos) {
  const size_t end = n == std::string::npos ? b.size() : from + n;
  uint16_t s = 0;
  for (size_t i = from; i + 1 < end; i += 2) s ^= uint16_t(b[i] | b[i + 1] << 8);
  return s;
}

inline Bytes slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline bool contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// A program file whose memory map is the boot header's.
inline prgfile::File program(const Bytes& data, const prgfile::Header& boot, uint32_t format = 0x80000000u | 1000u) {
  return prgfile::program_file_for(boot, data, format);
}

inline phonesim::PhoneConfig com_phone(unsigned number) {
  phonesim::PhoneConfig c;
  c.number = number;
  return c;
}

}  // namespace jobtest
