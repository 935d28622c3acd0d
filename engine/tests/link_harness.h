// Test harness for the link and packet layers: a loaded engine whose worker polls the layers, its
// own runtime and port folders, and the texts the layers hand upwards (result texts, AT data,
// status lines), recorded for the test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core.h"
#include "link.h"
#include "os/tick.h"
#include "packet.h"
#include "pty_port.h"

namespace linktest {

struct Text {
  uint8_t channel;
  std::string text;
};

// What the layers handed upwards. Written by the worker under the engine lock, read by the test
// under the same lock (see Harness::locked).
struct Record {
  std::vector<Text> error_texts;
  std::vector<Text> at_data;        // the AT bytes as text, "" for a failed read
  std::vector<uint16_t> at_counts;
  std::vector<Text> messages;       // DL_STATUS_MESSAGE lines
  uint8_t* at_buffer[MAX_CHANNEL + 1] = {};
};
inline Record g_record;

inline void record_error_text(uint8_t channel, const char* text) { g_record.error_texts.push_back({channel, text}); }
inline void record_at(uint8_t channel, uint16_t count) {
  g_record.at_counts.push_back(count);
  const uint8_t* data = g_record.at_buffer[channel];
  g_record.at_data.push_back({channel, count && data ? std::string(data, data + count) : std::string()});
}
inline void record_status(uint8_t channel, StatusCode code, const char* text) {
  if (code == DL_STATUS_MESSAGE) g_record.messages.push_back({channel, text});
}

// A temporary folder set as an environment variable for the harness's lifetime.
class TempDirEnv {
 public:
  explicit TempDirEnv(const char* variable) : variable_(variable) {
    char pattern[] = "/tmp/zelk-linktest-XXXXXX";
    path_ = mkdtemp(pattern);
    setenv(variable_, path_.c_str(), 1);
  }
  ~TempDirEnv() {
    unsetenv(variable_);
    std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }

 private:
  const char* variable_;
  std::string path_;
};

class Harness : public ::testing::Test {
 protected:
  // Runs `f` under the engine lock and wakes the worker afterwards.
  template <typename F>
  auto locked(F&& f) {
    LoopLock lock(Engine->LoopMutex);
    struct Wake {
      ~Wake() { dl_wake_worker(); }
    } wake;
    return f();
  }

  void SetUp() override {
    g_record = Record{};
    os_set_tick_offset(0);
    engine_load();
    ASSERT_NE(Engine, nullptr);
    locked([] {
      link_set_hooks({record_error_text, record_at});
      pkt_set_hooks({record_error_text, nullptr});
      link_set_usb_mode(false);
      Engine->Callback = record_status;
    });
    // Until channel records keep it busy, the worker sleeps after every pass that found nothing
    // to do: keep waking it, as a channel with a job in progress would.
    waker_ = std::thread([this] {
      while (!stop_waking_) {
        dl_wake_worker();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  void TearDown() override {
    stop_waking_ = true;
    if (waker_.joinable()) waker_.join();
    engine_unload();
    link_set_hooks({});
    pkt_set_hooks({});
    link_set_usb_mode(false);
    os_set_tick_offset(0);
  }

  // Lets the worker run until `done` (checked under the lock) holds; false after `seconds`.
  bool wait_until(const std::function<bool()>& done, double seconds = 10) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (locked(done)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return locked(done);
  }
  // One pass over the layers as the worker makes it; the caller holds the lock, so that it sees
  // every state between two passes.
  static void pass() {
    link_poll();
    pkt_poll();
  }

  // Lets the worker run about `passes` more passes.
  void let_run(uint64_t passes = 20) {
    const uint64_t start = Engine->PassCount;
    wait_until([&] { return Engine->PassCount >= start + passes; });
  }

  // Opens and activates a link on `port` (under the lock); the link's activation result.
  uint16_t open_link(uint8_t channel, const std::string& name, uint32_t rate = 115200) {
    return locked([&] {
      LinkPortName request{};
      snprintf(request.name, sizeof request.name, "%s", name.c_str());
      request.baud_rate = rate;
      const uint16_t opened = link_open(channel, request);
      if (opened != LINK_OPENED) return opened;
      return link_activate(channel);
    });
  }

  std::vector<std::string> error_texts(uint8_t channel) {
    return locked([&] {
      std::vector<std::string> texts;
      for (const Text& t : g_record.error_texts)
        if (t.channel == channel) texts.push_back(t.text);
      return texts;
    });
  }

  TempDirEnv runtime_{"ZELK_RUNTIME_DIR"};
  std::thread waker_;
  std::atomic<bool> stop_waking_{false};
  testsupport::PortFolder folder_;
};

}  // namespace linktest
