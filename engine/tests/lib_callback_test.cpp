// Status callbacks through the library's exports against simulated phones. A callback that closes
// or aborts its own channel, at each kind of place a status leaves the engine (the boot ROM's answer,
// the boot's loader choice, a step of the state machine, a loader's error report, the end of a job):
// the job ends there for good, nothing touches the freed records (run under ASan), and a second
// channel's boot keeps the worker busy meanwhile.
#include <gtest/gtest.h>

#include <phonesim/phonesim.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "ZelkEngine.h"
#include "engine_env.h"
#include "prgfile.h"
#include "pty_port.h"

namespace {

enum class Act { Close, Abort };

struct Seen {
  uint8_t channel;
  StatusCode code;
  std::string text;
};

std::recursive_mutex g_guard;
std::vector<Seen> g_seen;
enginetest::EngineExports* g_api = nullptr;
// The status that makes the callback act on its channel, and what it did.
uint8_t g_trigger_channel = 1;
StatusCode g_trigger_code = DL_STATUS_MESSAGE;
std::string g_trigger_text;
Act g_act = Act::Close;
bool g_armed = false;
int32_t g_act_result = -1;
std::string g_act_status;

void on_status(uint8_t channel, StatusCode code, const char* text) {
  std::lock_guard<std::recursive_mutex> hold(g_guard);
  g_seen.push_back({channel, code, text});
  if (!g_armed || channel != g_trigger_channel || code != g_trigger_code || (!g_trigger_text.empty() && g_trigger_text != text))
    return;
  g_armed = false;
  const std::string before = text;
  char status[400] = {};
  g_act_result = g_act == Act::Close ? g_api->close(channel, status) : g_api->abort(channel, status);
  g_act_status = status;
  // The text handed to the callback is still what it was, whatever the export formatted.
  EXPECT_EQ(before, text);
}

std::vector<Seen> seen(uint8_t channel) {
  std::lock_guard<std::recursive_mutex> hold(g_guard);
  std::vector<Seen> out;
  for (const Seen& s : g_seen)
    if (s.channel == channel) out.push_back(s);
  return out;
}

size_t ends(uint8_t channel) {
  size_t n = 0;
  for (const Seen& s : seen(channel)) n += s.code == DL_STATUS_DONE || s.code == DL_STATUS_FAILED;
  return n;
}


class LibCallback : public ::testing::Test {
protected:
  void SetUp() override {
    {
      std::lock_guard<std::recursive_mutex> hold(g_guard);
      g_seen.clear();
      g_armed = false;
      g_act_result = -1;
      g_act_status.clear();
    }
    Copy.load();
    ASSERT_TRUE(Copy.loaded());
    ASSERT_EQ(enginetest::find_exports(Copy, A), "");
    g_api = &A;
    A.init_callback(on_status);
    A.set_parameter(DL_PARAM_WAIT_MODE, 0);
  }
  void TearDown() override {
    char status[400];
    for (uint32_t ch = 1; ch <= 32; ++ch) A.close(ch, status);
    Copy.unload();
    Sim.stop();
    g_api = nullptr;
  }
  phonesim::Phone& phone(unsigned number) {
    phonesim::PhoneConfig c;
    c.number = number;
    c.chipset = 5;
    c.psi_check = c.ebl_check = phonesim::LoaderCheck::Any;
    phonesim::Phone& p = Sim.add_phone(c);
    if (!Started) Sim.start();
    Started = true;
    return p;
  }
  // A boot file with its own loaders, for the phone's default flash.
  std::string boot_file() {
    prgfile::File file = prgfile::boot_file(5, std::vector<uint8_t>(64, 0x11), std::vector<uint8_t>(256, 0x22));
    file.header.set32(prgfile::off::FlashStart, 0xA0000000u)
        .set32(prgfile::off::FlashLength, 0x400000)
        .set32(prgfile::off::FlashSize, 0x400000);
    return file.write(Files.file("boot.fls"));
  }
  void open(uint32_t ch) {
    char status[400];
    const std::string name = "\\\\.\\COM" + std::to_string(ch);
    ASSERT_EQ(A.open(ch, name.c_str(), "", 115200, status), DL_OK) << status;
  }

  enginetest::ScopedRuntimeDir Runtime;
  enginetest::TempDir Files;
  testsupport::PortFolder Folder;
  phonesim::Simulator Sim{Folder.path()};
  bool Started = false;
  enginetest::EngineCopy Copy{Files.path()};
  enginetest::EngineExports A{};
};

TEST_F(LibCallback, CloseOrAbortFromTheCallbackEndsTheJobThereForGood) {
  struct Case {
    StatusCode code;
    const char* text;
    bool error_report;   // the phone answers ReqSetProtConf with an error report
    bool no_psi;         // the phone must never get the PSI
    bool no_prot_conf;   // nor ReqSetProtConf
  } cases[] = {
      {DL_STATUS_MESSAGE, "Device synchronized.", false, true, true},
      {DL_STATUS_DETAIL, "Injecting EBL-Loader (PSI).", false, true, true},
      {DL_STATUS_DETAIL, "Boot-loader is active", false, false, true},
      {DL_STATUS_MESSAGE, "\nError in EBL target", true, false, false},
      {DL_STATUS_DETAIL, "Boot process finished", false, false, false},
      {DL_STATUS_DONE, "", false, false, false},
  };
  const std::string boot = boot_file();
  uint8_t next = 1;  // each case boots a pair of phones on their own channels
  for (const Case& c : cases) {
    for (Act act : {Act::Close, Act::Abort}) {
      SCOPED_TRACE(std::string(c.text) + (act == Act::Close ? " / close" : " / abort"));
      const uint8_t one = next++, two = next++;
      phonesim::Phone& first = phone(one);
      phone(two);
      if (c.error_report) {
        phonesim::Fault f = phonesim::Fault::request(0x086, phonesim::FaultAction::ErrorReport);
        f.bytes = phonesim::error_report(3, 1234, 2, {0x04, 0x00});
        first.inject(f);
      }
      open(one);
      open(two);
      {
        std::lock_guard<std::recursive_mutex> hold(g_guard);
        g_trigger_channel = one;
        g_trigger_code = c.code;
        g_trigger_text = c.text;
        g_act = act;
        g_armed = true;
        g_act_result = -1;
      }
      char status[400];
      ASSERT_EQ(A.boot(one, boot.c_str(), nullptr, status), DL_OK) << status;
      ASSERT_TRUE(enginetest::wait_until([] {
        std::lock_guard<std::recursive_mutex> hold(g_guard);
        return !g_armed;
      }, 20000));
      EXPECT_EQ(g_act_result, DL_OK) << g_act_status;
      const size_t ended = ends(one);
      // Another boot keeps the worker passing over whatever is left of the stopped channel.
      ASSERT_EQ(A.boot(two, boot.c_str(), nullptr, status), DL_OK) << status;
      ASSERT_TRUE(enginetest::wait_until([two] { return ends(two) >= 1; }, 20000));
      EXPECT_EQ(ends(one), ended) << "the stopped job went on to an end";
      EXPECT_EQ(ended, c.code == DL_STATUS_DONE ? 1u : 0u);
      const auto got = first.received();
      const bool psi = std::any_of(got.begin(), got.end(),
                                   [](const phonesim::Received& r) { return r.kind == phonesim::Received::Kind::Psi; });
      if (c.no_psi) {
        EXPECT_FALSE(psi);
      }
      if (c.no_prot_conf) {
        EXPECT_TRUE(first.requests(0x086).empty());
      }

      // A closed channel opens again; an aborted one is idle and closes.
      if (act == Act::Close) open(one);
      EXPECT_EQ(A.close(one, status), DL_OK) << status;
      EXPECT_EQ(A.close(two, status), DL_OK) << status;
    }
  }
}

}  // namespace
