// Channels through the library's exports: opening and closing with their texts, AT mode with the
// simulated phone's answer as AT data, the control-line export on the line files, and the job set-ups'
// refusals, each on a private copy of the library with its own runtime and port folders.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <phonesim/phonesim.h>

#include "ZelkEngine.h"
#include "engine_env.h"
#include "prgfile.h"
#include "pty_port.h"

namespace {

std::mutex g_guard;
std::vector<std::pair<StatusCode, std::string>> g_statuses;

void on_status(uint8_t, StatusCode code, const char* text) {
  std::lock_guard<std::mutex> hold(g_guard);
  g_statuses.emplace_back(code, text);
}

std::string at_data() {
  std::lock_guard<std::mutex> hold(g_guard);
  std::string all;
  for (const auto& s : g_statuses)
    if (s.first == DL_STATUS_AT_DATA) all += s.second;
  return all;
}

class LibChannel : public ::testing::Test {
protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> hold(g_guard);
      g_statuses.clear();
    }
    Copy.load();
    ASSERT_TRUE(Copy.loaded());
    ASSERT_EQ(enginetest::find_exports(Copy, A), "");
    A.init_callback(on_status);
    A.set_parameter(DL_PARAM_WAIT_MODE, 0);
  }
  void TearDown() override { Copy.unload(); }


  void open_port(uint32_t channel, const testsupport::PtyPort& port) {
    ASSERT_EQ(A.open(channel, port.device_name().c_str(), port.device_name().c_str(), 115200, Status), DL_OK)
        << Status;
  }

  enginetest::ScopedRuntimeDir Runtime;
  enginetest::TempDir Files;
  testsupport::PortFolder Folder;
  enginetest::EngineCopy Copy{Files.path()};
  enginetest::EngineExports A{};
  char Status[400] = {};
};

TEST_F(LibChannel, OpenAndCloseWithTheirTexts) {
  testsupport::PtyPort com(Folder, "COM3");
  open_port(3, com);
  EXPECT_STREQ(Status, "Channel 3 is succesfully opened.");
  EXPECT_EQ(A.open(3, com.device_name().c_str(), "", 115200, Status), DL_ERROR);
  EXPECT_STREQ(Status, "Channel 3 cannot be opened twice.");
  EXPECT_EQ(A.close(3, Status), DL_OK);
  EXPECT_STREQ(Status, "Channel 3 is succesfully closed.");
  EXPECT_EQ(A.close(3, Status), DL_ERROR);
  EXPECT_STREQ(Status, "Can not delete the non-existing channel 3.");

  // A port that is not there, and a name that is no port: refused with the name, and nothing stays
  // half open (a second try is refused the same way, not as opened twice).
  for (const char* name : {"\\\\.\\COM9", "not a port"}) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(A.open(4, name, "", 115200, Status), DL_ERROR) << name;
      EXPECT_EQ(Status, std::string("Port ") + name + " could not be opened.");
    }
  }
  EXPECT_EQ(A.open(0, com.device_name().c_str(), "", 115200, Status), DL_ERROR);
  EXPECT_STREQ(Status, "Channel number 0 is outside the valid range.");

  // A USB port opens before its phone is there.
  EXPECT_EQ(A.open(5, "\\\\.\\USB7", "", 115200, Status), DL_OK) << Status;
  EXPECT_EQ(A.close(5, Status), DL_OK) << Status;
  // And the closed COM port opens again.
  open_port(3, com);
  EXPECT_EQ(A.close(3, Status), DL_OK);
}

TEST_F(LibChannel, AtModeRoundTripWithThePhone) {
  phonesim::Simulator sim(Folder.path());
  phonesim::PhoneConfig config;
  config.number = 2;
  config.start = phonesim::StartMode::At;
  phonesim::Phone& phone = sim.add_phone(config);
  sim.start();
  ASSERT_EQ(A.open(2, "\\\\.\\COM2", "", 115200, Status), DL_OK) << Status;
  EXPECT_EQ(A.at_send(2, reinterpret_cast<const uint8_t*>("AT\r"), 3, Status), DL_ERROR);
  EXPECT_STREQ(Status, "Channel 2 is not in AT mode. Nothing done.");
  ASSERT_EQ(A.at_start(2, Status), DL_OK) << Status;
  EXPECT_STREQ(Status, "");
  EXPECT_EQ(A.at_start(2, Status), DL_ERROR);
  EXPECT_STREQ(Status, "Channel 2 is not in idle. Nothing done.");
  char command[] = "AT+CBC\r";
  ASSERT_EQ(A.at_send(2, reinterpret_cast<const uint8_t*>(command), 7, Status), DL_OK) << Status;
  std::memset(command, 'X', 7);  // the caller may reuse its buffer at once
  EXPECT_TRUE(enginetest::wait_until([] { return at_data().find("OK\r\n") != std::string::npos; }));
  EXPECT_EQ(at_data(), "AT+CBC\r\r\n+CBC: 0,45\r\n\r\nOK\r\n");  // the echo, then the answer
  bool heard = false;
  for (const phonesim::Received& r : phone.received())
    if (r.kind == phonesim::Received::Kind::At) heard = heard || r.text == "AT+CBC";
  EXPECT_TRUE(heard);

  // A shorter answer next: its texts hold nothing of the longer one before it.
  {
    std::lock_guard<std::mutex> hold(g_guard);
    g_statuses.clear();
  }
  ASSERT_EQ(A.at_send(2, reinterpret_cast<const uint8_t*>("AT\r"), 3, Status), DL_OK) << Status;
  EXPECT_TRUE(enginetest::wait_until([] { return at_data().find("OK\r\n") != std::string::npos; }));
  EXPECT_EQ(at_data(), "AT\r\r\nOK\r\n");
  ASSERT_EQ(A.at_stop(2, Status), DL_OK) << Status;
  EXPECT_EQ(A.at_stop(2, Status), DL_ERROR);
  EXPECT_STREQ(Status, "Channel 2 is not in AT mode. Nothing done.");
  EXPECT_EQ(A.at_start(9, Status), DL_ERROR);
  EXPECT_STREQ(Status, "Channel number 9 is outside the valid range.");
  EXPECT_EQ(A.close(2, Status), DL_OK);
}

TEST_F(LibChannel, ControlLinesFollowTheActionsAndThePhase) {
  testsupport::PtyPort com(Folder, "COM6");
  open_port(6, com);
  portmap::InputLines in{};
  in.dsr = true;
  com.set_input_lines(in);
  struct Case {
    uint8_t dtr, rts;
    const char* phase;
    bool dtr_on, rts_on;
  } cases[] = {
      {SIGNAL_SET_1, SIGNAL_SET_0, "", true, false},
      {SIGNAL_SET_0, SIGNAL_SET_1, "", false, true},
      {SIGNAL_PULSE_0, SIGNAL_PULSE_1, "", false, true},
      {SIGNAL_PULSE_0, SIGNAL_PULSE_1, "^", true, false},
      {SIGNAL_NONE, 7, "^", true, false},  // lines left as they were
  };
  for (const Case& c : cases) {
    ControlSignals s{c.dtr, c.rts, 0, 0, 0, 0};
    ASSERT_EQ(A.control(6, &s, c.phase), DL_OK);
    EXPECT_EQ(s.DsrState, 1);
    const auto out = com.output_lines();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->dtr, c.dtr_on) << int(c.dtr) << c.phase;
    EXPECT_EQ(out->rts, c.rts_on) << int(c.rts) << c.phase;
  }
  ControlSignals s{SIGNAL_SET_1, SIGNAL_SET_1, 0, 1, 0, 0};
  EXPECT_EQ(A.control(7, &s, ""), DL_OK);  // no port: DSR reads off
  EXPECT_EQ(s.DsrState, 0);
  EXPECT_EQ(A.control(6, nullptr, ""), DL_ERROR);
  EXPECT_EQ(A.close(6, Status), DL_OK);
}

TEST_F(LibChannel, JobRefusalsGiveTheirTexts) {
  testsupport::PtyPort com(Folder, "COM3");
  open_port(3, com);
  const std::string missing = Files.file("missing.fls");
  EXPECT_EQ(A.boot(3, missing.c_str(), nullptr, Status), DL_ERROR);
  EXPECT_EQ(Status, "File " + missing + " not found.");
  const std::string old_format = prgfile::program_file({1, 2, 3, 4}, 0, 1000).write(Files.file("old.fls"));
  EXPECT_EQ(A.boot(3, old_format.c_str(), nullptr, Status), DL_ERROR);
  EXPECT_STREQ(Status, "The file header version is wrong.");
  EXPECT_EQ(A.fls(3, old_format.c_str(), Status), DL_ERROR);
  EXPECT_STREQ(Status, "The file header version is wrong.");
  EXPECT_EQ(A.fls(8, old_format.c_str(), Status), DL_ERROR);
  EXPECT_STREQ(Status, "Can not delete the non-existing channel 8.");

  // A job that was handed over makes the channel busy until it is aborted.
  prgfile::Header builtin;
  builtin.set32(prgfile::off::ChipsetId, 5);
  ASSERT_EQ(A.boot_bin(3, builtin.data(), nullptr, Status), DL_OK) << Status;
  const std::string boot = prgfile::boot_file(5).write(Files.file("boot.fls"));
  EXPECT_EQ(A.boot(3, boot.c_str(), nullptr, Status), DL_ERROR);
  EXPECT_STREQ(Status, "Can not start boot when not in idle state.");
  EXPECT_EQ(A.update(3, "a.dep", "p", boot.c_str(), Status), DL_ERROR);
  EXPECT_STREQ(Status, "Channel 3 is not in idle. Nothing done.");
  EXPECT_EQ(A.abort(3, Status), DL_OK);
  EXPECT_EQ(A.close(3, Status), DL_OK) << Status;
}

}  // namespace
