// Test fixture for jobs of the state machine against simulated phones: a loaded engine (its layers
// called directly, not through the library) in callback mode that records every status, a port
// folder with a phonesim Simulator, and helpers to open channels, hand jobs to the state machine and
// wait for their ends.
#pragma once

#include <gtest/gtest.h>

#include <phonesim/phonesim.h>

#include <cstdint>
#include <functional>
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
    prgfile::Header h;
    h.set32(prgfile::off::ChipsetId, chipset)
        .set32(prgfile::off::BootBaudRate, boot_baud)
        .set32(prgfile::off::FlashStart, 0xA0000000u)
        .set32(prgfile::off::FlashLength, 0x400000)
        .set32(prgfile::off::FlashSize, 0x400000);
    return h;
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

}  // namespace jobtest
