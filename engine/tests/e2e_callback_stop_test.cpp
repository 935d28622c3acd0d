// A status callback that stops the job it is told about, through a private copy of the library
// against a simulated phone: for a download, an erase, an upload and an EEPROM update, a callback
// that aborts, and one that closes the channel, at each line the running job reports. The job must
// end there: no further line of it, the channel idle at once (the next boot is taken), and the
// channel then boots and flashes byte for byte. An update stopped in its merge leaves the phone's
// EEPROM as it was and its saved copy in place. Run under ASan, this also finds a job that goes on
// using what the stop freed.
#include <gtest/gtest.h>

#include <phonesim/phonesim.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelkEngine.h"
#include "eep_files.h"
#include "engine_env.h"
#include "lib_phone_fixture.h"
#include "prgfile.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace off = prgfile::off;

constexpr uint32_t kBase = 0xA0000000u;
constexpr uint32_t kEepStart = kBase + 0x380000;
constexpr uint32_t kEepLength = 0x3000;
constexpr uint32_t kImage = 0x3000;  // three packets of 4096 bytes

Bytes pattern(uint32_t length, uint32_t seed) {
  Bytes out(length);
  uint32_t x = seed * 2654435761u + 3;
  for (uint8_t& b : out) b = uint8_t((x = x * 1103515245u + 12345) >> 16);
  return out;
}

// Data for the phone to store. A stopped job may leave some of its bytes on their way to the phone
// when the test puts the phone back into its ROM: they hold no 'A', so the ROM never takes them
// for the start of a sync.
Bytes sent_data(uint32_t length, uint32_t seed) {
  Bytes out = pattern(length, seed);
  for (uint8_t& b : out)
    if (b == 'A') b = 'B';
  return out;
}

prgfile::Header boot_header() {
  prgfile::Header h = prgfile::phone_program_header(kEepStart, kEepLength);
  h.set32(off::EepVersionAddr, kEepStart).set_text(off::CfgNamePattern, "xxxx_eep%03d.cfg", 32);
  return h;
}

prgfile::File program(const Bytes& data) { return prgfile::program_file_for(boot_header(), data); }

struct Line {
  StatusCode code;
  std::string text;
  bool from_worker;  // reported by the running job, not by a set-up on the caller's thread
};

// What the callback records and when it stops the job. The callback runs on the engine's worker
// while the job steps, and on the test's thread for the set-ups' own lines.
struct Recorder {
  std::mutex guard;
  std::vector<Line> lines;
  std::thread::id test_thread;
  int stop_at = -1;  // the running job's line (counted from arming) to stop at
  int job_lines = 0;
  bool close = false;
  size_t stop_index = 0;  // where in `lines` the stopping line is
  std::atomic<bool> stopped{false};
  decltype(&ZELK_DL_abort_process) abort = nullptr;
  decltype(&ZELK_DL_close_comm_port) close_port = nullptr;
};
Recorder g_rec;

void callback(uint8_t channel, StatusCode code, const char* text) {
  bool stop_now = false;
  {
    std::lock_guard<std::mutex> hold(g_rec.guard);
    const bool worker = std::this_thread::get_id() != g_rec.test_thread;
    g_rec.lines.push_back({code, text ? text : "", worker});
    if (worker && g_rec.stop_at >= 0 && g_rec.job_lines++ == g_rec.stop_at) {
      stop_now = true;
      g_rec.stop_at = -1;
      g_rec.stop_index = g_rec.lines.size() - 1;
    }
  }
  if (!stop_now) return;
  char status[400];
  if (g_rec.close) g_rec.close_port(channel, status);
  else g_rec.abort(channel, status);
  g_rec.stopped = true;
}

enum class Kind { Download, Erase, Upload, Update };

// The library's copy in callback mode, with this file's callback in place of the fixture's.
class E2eCallbackStop : public enginetest::LibPhoneTest {
protected:
  void SetUp() override {
    setenv("ZELK_DATA_DIR", Data.path().c_str(), 1);  // where an update keeps the phone's EEPROM
    {
      std::lock_guard<std::mutex> hold(g_rec.guard);
      g_rec.lines.clear();
      g_rec.test_thread = std::this_thread::get_id();
      g_rec.stop_at = -1;
    }
    LibPhoneTest::SetUp();
    if (HasFatalFailure()) return;
    g_rec.abort = A.abort;
    g_rec.close_port = A.close;
    A.init_callback(callback);
    Phone = &com_phone(1, phonesim::PhoneConfig{});
  }

  void open() {
    char status[400];
    ASSERT_EQ(A.open(1, "\\\\.\\COM1", "", 115200, status), DL_OK) << status;
  }
  size_t line_count() {
    std::lock_guard<std::mutex> hold(g_rec.guard);
    return g_rec.lines.size();
  }
  std::vector<Line> lines_from(size_t from) {
    std::lock_guard<std::mutex> hold(g_rec.guard);
    return std::vector<Line>(g_rec.lines.begin() + long(std::min(from, g_rec.lines.size())), g_rec.lines.end());
  }
  // The end of the job whose lines start at `from`.
  Line wait_end(size_t from) {
    Line end{DL_STATUS_FAILED, "no end", true};
    enginetest::wait_until([&] {
      for (const Line& l : lines_from(from))
        if (l.from_worker && (l.code == DL_STATUS_DONE || l.code == DL_STATUS_FAILED)) return end = l, true;
      return false;
    }, 30000);
    return end;
  }
  template <typename Start>
  void expect_done(Start start) {
    const size_t from = line_count();
    char status[400];
    ASSERT_EQ(start(status), DL_OK) << status;
    const Line end = wait_end(from);
    ASSERT_EQ(end.code, DL_STATUS_DONE) << end.text;
  }
  void boot() {
    expect_done([&](char* s) { return A.boot_bin(1, boot_header().data(), nullptr, s); });
  }

  // Starts the job of `kind` (its files written afresh); its result as the export gives it.
  int32_t start(Kind kind, char* status) {
    switch (kind) {
      case Kind::Download:
        return A.fls(1, program(sent_data(kImage, 1)).write(Files.file("j.fls")).c_str(), status);
      case Kind::Erase: {
        Phone->fill_flash(kBase + 0x40000, 0x40000, 0x00);
        auto erase = Copy.symbol<decltype(&ZELK_DL_erase_image)>("ZELK_DL_erase_image");
        return erase(1, kBase + 0x40000, 0x40000, 0, status);
      }
      case Kind::Upload: {
        Phone->write_flash(kBase + 0x1000, pattern(kImage, 2));
        auto upload = Copy.symbol<decltype(&ZELK_DL_upload_bin_image)>("ZELK_DL_upload_bin_image");
        return upload(1, kBase + 0x1000, kImage, Files.file("up.bin").c_str(), 0, status);
      }
      case Kind::Update: {
        Phone->write_flash(kEepStart, eeprom_before());
        const eepfiles::UpdateFiles update =
            eepfiles::write_moved_item_update(Files.path(), boot_header(), kEepStart, kEepLength);
        return A.update(1, update.dep.c_str(), "PROJ", update.ref.c_str(), status);
      }
    }
    return DL_ERROR;
  }
  // The phone's EEPROM before an update: version 5 and one item in the static part.
  static Bytes eeprom_before() { return eepfiles::moved_item_eeprom(kEepLength); }
  size_t saved_eeproms() const {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Data.path()))
      n += entry.path().extension() == ".bin";
    return n;
  }

  void run(Kind kind);

  enginetest::TempDir Data;
  phonesim::Phone* Phone = nullptr;
};

void E2eCallbackStop::run(Kind kind) {
  // The lines of the job run whole.
  boot();
  const size_t from = line_count();
  {
    char status[400];
    ASSERT_EQ(start(kind, status), DL_OK) << status;
  }
  ASSERT_EQ(wait_end(from).code, DL_STATUS_DONE);
  std::vector<Line> job;
  for (const Line& l : lines_from(from))
    if (l.from_worker) job.push_back(l);
  ASSERT_GE(job.size(), 4u);

  const Bytes flash = sent_data(0x1000, 7);
  const std::string again = program(flash).write(Files.file("again.fls"));
  for (bool close : {false, true}) {
    for (size_t i = 0; i < job.size(); ++i) {
      SCOPED_TRACE(std::string(close ? "close" : "abort") + " at line " + std::to_string(i) + " \"" + job[i].text +
                   "\"");
      boot();
      if (kind == Kind::Update) {
        Phone->write_flash(kEepStart, eeprom_before());
        std::filesystem::remove_all(Data.path());
        std::filesystem::create_directory(Data.path());
      }
      Phone->clear_received();
      {
        std::lock_guard<std::mutex> hold(g_rec.guard);
        g_rec.job_lines = 0;
        g_rec.close = close;
        g_rec.stopped = false;
        g_rec.stop_at = int(i);
      }
      char status[400];
      ASSERT_EQ(start(kind, status), DL_OK) << status;
      ASSERT_TRUE(enginetest::wait_until([] { return g_rec.stopped.load(); }, 30000)) << "the line never came";
      size_t stop_index;
      {
        std::lock_guard<std::mutex> hold(g_rec.guard);
        stop_index = g_rec.stop_index;
        const Line& at = g_rec.lines[stop_index];
        ASSERT_EQ(at.code, job[i].code);
        if (at.text.rfind("Process time was ", 0) != 0) {
          ASSERT_EQ(at.text, job[i].text);
        }
      }
      const bool merge_line = job[i].text.rfind("Reading eeprom using file: ", 0) == 0 ||
                              job[i].text.rfind("Writing eeprom using file: ", 0) == 0;
      if (merge_line) {
        // Stopped in the merge: nothing was written, and the phone's EEPROM as read stays saved.
        EXPECT_EQ(Phone->read_flash(kEepStart, kEepLength), eeprom_before());
        EXPECT_TRUE(Phone->requests(0x805).empty());
        EXPECT_TRUE(Phone->requests(0x804).empty());
        EXPECT_EQ(saved_eeproms(), 1u);
      }
      // The stopped channel takes the next boot at once, and no line of the stopped job comes
      // before the boot's own. The phone, left inside the job, drops what it still meant to send
      // and starts again from its ROM.
      Phone->clear_faults();
      Phone->set_mode(phonesim::Mode::Boot);
      if (close) open();
      const size_t boot_from = line_count();
      boot();
      for (const Line& l : lines_from(stop_index + 1)) {
        if (!l.from_worker) break;  // the boot's own first line
        ADD_FAILURE() << "the stopped job went on: \"" << l.text << "\"";
      }
      if (merge_line) {
        EXPECT_EQ(Phone->read_flash(kEepStart, kEepLength), eeprom_before());
      }
      EXPECT_GT(line_count(), boot_from);
      // And it flashes.
      expect_done([&](char* s) { return A.fls(1, again.c_str(), s); });
      ASSERT_EQ(Phone->read_flash(kBase, uint32_t(flash.size())), flash);
    }
  }
  std::printf("%zu lines of the job, each stopped by an abort and by a close\n", job.size());
}

TEST_F(E2eCallbackStop, ADownloadEndsAtEachLineItsCallbackStopsIt) { run(Kind::Download); }
TEST_F(E2eCallbackStop, AnEraseEndsAtEachLineItsCallbackStopsIt) { run(Kind::Erase); }
TEST_F(E2eCallbackStop, AnUploadEndsAtEachLineItsCallbackStopsIt) { run(Kind::Upload); }
TEST_F(E2eCallbackStop, AnUpdateEndsAtEachLineItsCallbackStopsIt) { run(Kind::Update); }

}  // namespace
