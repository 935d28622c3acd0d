// Test fixture for jobs through a private copy of the library against simulated phones: the copy in
// its own temporary folder (where a test may put files beside it), its exports, callback mode with
// every status recorded, a port folder with a phonesim Simulator, and waits for a job's end.
#pragma once

#include <gtest/gtest.h>

#include <phonesim/phonesim.h>

#include <mutex>
#include <string>
#include <vector>

#include "ZelkEngine.h"
#include "engine_env.h"
#include "pty_port.h"

namespace enginetest {

struct SeenStatus {
  uint8_t channel;
  StatusCode code;
  std::string text;
};

class LibPhoneTest : public ::testing::Test {
protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> hold(Guard);
      Statuses.clear();
    }
    Copy.load();
    ASSERT_TRUE(Copy.loaded());
    ASSERT_EQ(find_exports(Copy, A), "");
    A.init_callback(record);
    ASSERT_EQ(A.set_parameter(DL_PARAM_WAIT_MODE, 0), DL_OK);
  }
  void TearDown() override {
    char status[400];
    for (uint32_t ch = 1; ch <= 4; ++ch) A.close(ch, status);
    Copy.unload();
    Sim.stop();
  }

  // Adds a phone (the simulator starts with the first) and opens its COM port as channel `channel`.
  phonesim::Phone& com_phone(uint8_t channel, phonesim::PhoneConfig config) {
    config.number = channel;
    phonesim::Phone& p = Sim.add_phone(config);
    if (!Started) Sim.start();
    Started = true;
    char status[400];
    const std::string port = "\\\\.\\COM" + std::to_string(channel);
    EXPECT_EQ(A.open(channel, port.c_str(), "", 115200, status), DL_OK) << status;
    return p;
  }

  static std::vector<SeenStatus> seen() {
    std::lock_guard<std::mutex> hold(Guard);
    return Statuses;
  }
  static size_t end_count() {
    size_t n = 0;
    for (const SeenStatus& s : seen()) n += s.code == DL_STATUS_DONE || s.code == DL_STATUS_FAILED;
    return n;
  }
  static bool has_line(const std::string& text) {
    for (const SeenStatus& s : seen())
      if (s.text == text) return true;
    return false;
  }
  // The latest job end once there are more than `before`; a failure "no end" when none came.
  static SeenStatus wait_end(size_t before, int ms = 30000) {
    EXPECT_TRUE(wait_until([&] { return end_count() > before; }, ms));
    SeenStatus last{0, DL_STATUS_FAILED, "no end"};
    if (end_count() <= before) return last;
    for (const SeenStatus& s : seen())
      if (s.code == DL_STATUS_DONE || s.code == DL_STATUS_FAILED) last = s;
    return last;
  }

  ScopedRuntimeDir Runtime;
  TempDir Files;  // the library copy's folder
  testsupport::PortFolder Folder;
  phonesim::Simulator Sim{Folder.path()};
  bool Started = false;
  EngineCopy Copy{Files.path()};
  EngineExports A{};

private:
  static void record(uint8_t channel, StatusCode code, const char* text) {
    std::lock_guard<std::mutex> hold(Guard);
    Statuses.push_back({channel, code, text ? text : ""});
  }
  static inline std::mutex Guard;
  static inline std::vector<SeenStatus> Statuses;
};

}  // namespace enginetest
