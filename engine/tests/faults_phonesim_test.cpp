// Faults of the phone against every kind of job, at the start, in the middle and at the end of each
// path a job takes over the line: each boot stage, a write's first, middle and last packet and the
// one after a skipped run, a read's packets, an erase poll, the verify, and the single requests of
// the reset and the end of process. One table: where kinds share a path (one transfer layer, one
// request frame), a row holds the path once per fault, names its kinds and runs one of them in turn;
// the table runs as four tests, by where its faults meet the job.
// Every row must end as it should within its time-out, never DONE with wrong flash, and the channel
// must then boot and flash byte for byte. Time-outs are short; the reset's fixed wait runs on the
// tick source.
#include <gtest/gtest.h>

#include <phonesim/phonesim.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "eep_files.h"
#include "job_phone.h"
#include "statemachine.h"

namespace {

using phonesim::BootStage;
using phonesim::Fault;
using phonesim::FaultAction;
using Bytes = std::vector<uint8_t>;
namespace off = prgfile::off;

constexpr uint32_t kBase = 0xA0000000u;
constexpr uint32_t kEepStart = kBase + 0x380000;
constexpr uint32_t kEepLength = 0x3000;  // three packets, as every image of these rows
constexpr uint32_t kPacket = 0x1000;     // the phone offers 8 units of 512 bytes
constexpr uint32_t kImage = 3 * kPacket;
constexpr uint32_t kAnswerTimeoutMs = 400;
constexpr uint32_t kBootTimeoutMs = 1500;

Bytes pattern(uint32_t length, uint32_t seed) {
  Bytes out(length);
  uint32_t x = seed * 2654435761u + 7;
  for (uint8_t& b : out) b = uint8_t((x = x * 1103515245u + 12345) >> 16);
  return out;
}

prgfile::Header boot_header(uint32_t chipset = 5) {
  prgfile::Header h = prgfile::phone_program_header(kEepStart, kEepLength, chipset);
  h.set32(off::EepVersionAddr, kEepStart)
      .set32(off::StartupModeAddr, kEepStart + 0x10)
      .set32(off::NormalModeWord, 0xA55A)
      .set32(off::TestModeWord, 0x5AA5)
      .set32(off::SwVersionAddr, kBase + 0x3E0000)
      .set_text(off::CfgNamePattern, "xxxx_eep%03d.cfg", 32);
  return h;
}

prgfile::File program(const Bytes& data) { return prgfile::program_file_for(boot_header(), data); }

// Where a fault meets the job.
enum class Path { Boot, Write, WriteAfterSkip, Read, ErasePoll, Verify, Reset, EndOfProcess, BaudChange };

// The job kinds, each run from its own set-up.
enum class Kind { Boot, Fls, Eeprom, Dffs, Dfat, Cust, Raw, Upload, Version, Erase, Reset, EndOfProcess, Update };

const char* kind_name(Kind k) {
  static const char* const names[] = {"boot", "FLS", "EEPROM", "DFFS", "DFAT", "customization", "raw download",
                                      "upload", "version read", "erase", "reset", "end of process", "update"};
  return names[int(k)];
}

struct Row {
  const char* where;   // the path and the place on it
  std::vector<Kind> kinds;
  Fault fault;
  const char* fault_name;
  bool done;           // the row ends DONE
  std::string text;    // the end's text; a text ending in '*' is a prefix
  uint32_t chipset = 5;
};

Fault request(uint16_t code, FaultAction action, unsigned nth = 1) { return Fault::request(code, action, nth); }
Fault boot_fault(BootStage stage, FaultAction action, unsigned nth = 1) { return Fault::boot(stage, action, nth); }
Fault with_delay(Fault f, uint32_t ms) {
  f.delay_ms = ms;
  return f;
}
Fault with_bytes(Fault f, Bytes bytes) {
  f.bytes = std::move(bytes);
  return f;
}
Fault with_code(Fault f, uint16_t code) {
  f.answer_code = code;
  return f;
}
Fault corrupt_at(Fault f, uint32_t offset) {
  f.offset = offset;
  return f;
}

const std::string kRx = "Timeout occured during packet reception";
const std::string kTx = "Timeout occured during packet transmission";
// A bad answer that the packet layer gives no reason of its own for.
const std::string kBadRx = "Error occured during packet reception";
// A hang-up found by a waiting exchange is the port's error; one found as a new receive starts is
// the packet layer's refusal of it.
const std::string kHangUp = "WIN32 Comport error *|Error occured during packet reception";

// The faults every request path meets, with what each gives at that request.
std::vector<Row> request_rows(const char* where, std::vector<Kind> kinds, uint16_t code, unsigned nth,
                              uint32_t late_ms = kAnswerTimeoutMs + 300) {
  const Bytes report = phonesim::error_report(1, 100, 3, {3, 0, 0, 0});
  return {
      {where, kinds, request(code, FaultAction::Silence, nth), "dropped answer", false, kRx},
      // The header read then takes a byte of what follows: a length the buffer cannot take fails at
      // once, any other waits for a byte that never comes.
      {where, kinds, request(code, FaultAction::DropBytes, nth), "first answer byte dropped", false,
       kRx + "|" + kBadRx},
      {where, kinds, corrupt_at(request(code, FaultAction::CorruptBytes, nth), 8), "corrupted byte", false, kBadRx},
      {where, kinds, request(code, FaultAction::BadChecksum, nth), "bad frame checksum", false, kBadRx},
      {where, kinds, with_delay(request(code, FaultAction::Delay, nth), late_ms), "late answer", false,
       kRx},
      {where, kinds, with_delay(request(code, FaultAction::Delay, nth), kAnswerTimeoutMs / 4), "short delay", true, ""},
      {where, kinds, with_code(request(code, FaultAction::AnswerCode, nth), 0x001), "0x001 answer", false, kBadRx},
      {where, kinds, with_code(request(code, FaultAction::AnswerCode, nth), 0x002), "0x002 answer", false, kBadRx},
      {where, kinds, with_code(request(code, FaultAction::AnswerCode, nth), 0x081), "0x081 answer", false, kBadRx},
      // The report's first line is the reason.
      {where, kinds, with_bytes(request(code, FaultAction::ErrorReport, nth), report), "loader error report", false,
       "Error in EBL target"},
      {where, kinds, request(code, FaultAction::Oversize, nth), "oversized length", false, kBadRx},
      {where, kinds, request(code, FaultAction::Stall, nth), "stall", false, kRx},
      {where, kinds, request(code, FaultAction::HangUp, nth), "hang-up", false, kHangUp},
  };
}

std::vector<Row> table() {
  std::vector<Row> rows;
  auto add = [&](std::vector<Row> more) { rows.insert(rows.end(), more.begin(), more.end()); };
  const std::vector<Kind> writers = {Kind::Fls, Kind::Eeprom, Kind::Dffs, Kind::Dfat, Kind::Cust, Kind::Raw, Kind::Update};
  add(request_rows("write, first packet", writers, 0x804, 1));
  add(request_rows("write, middle packet", writers, 0x804, 2));
  add(request_rows("write, last packet", writers, 0x804, 3));
  // The answer after a skipped run has the allowance of the skipped packets.
  add(request_rows("write after a skipped run", {Kind::Fls}, 0x804, 2, 2500));
  add(request_rows("set address", {Kind::Fls, Kind::Eeprom, Kind::Upload, Kind::Version}, 0x802, 1));
  add(request_rows("read, first packet", {Kind::Upload, Kind::Version, Kind::Update}, 0x803, 1));
  add(request_rows("read, last packet", {Kind::Upload, Kind::Update}, 0x803, 3));
  add(request_rows("erase poll", {Kind::Erase}, 0x806, 2));
  // The first end pack goes before the security pack; the second one is the verify.
  add(request_rows("end pack before the data", {Kind::Fls, Kind::Cust, Kind::Erase}, 0x205, 1));
  add(request_rows("verify (ReqSecEnd)", {Kind::Fls, Kind::Cust, Kind::Raw}, 0x205, 2));
  add(request_rows("end of process", {Kind::EndOfProcess}, 0x102, 1));
  // The write's last answer before the verify, and the verify itself, by what the phone stored.
  rows.push_back({"verify (ReqSecEnd)", {Kind::Fls, Kind::Cust, Kind::Raw}, request(0x205, FaultAction::BadCompletion, 2),
                  "bad completion", false, "Could not verify downloaded image."});
  rows.push_back({"verify (ReqSecEnd)", {Kind::Fls, Kind::Raw}, request(0x205, FaultAction::BadDataChecksum, 2),
                  "bad checksum in the answer", false, "Expected checksum *"});
  const std::pair<Kind, uint32_t> stores[] = {
      {Kind::Fls, kBase}, {Kind::Eeprom, kEepStart}, {Kind::Cust, kBase + 0x200000}, {Kind::Raw, kBase + 0x300000}};
  for (const auto& [kind, at] : stores)
    rows.push_back({"write, middle packet", {kind}, Fault::store_wrong(at + kPacket + 17), "byte stored wrong", false,
                    "Expected checksum *"});
  // The phone stops reading: the next request cannot go out.
  // A packet fits into what a pseudo-terminal buffers, so the send itself goes out and the answer
  // is what times out.
  rows.push_back({"write, first packet", {Kind::Fls}, request(0x802, FaultAction::StopReading), "stops reading",
                  false, kRx + "|" + kTx});
  // The reset is done whatever the phone answers.
  for (FaultAction a : {FaultAction::Silence, FaultAction::BadChecksum, FaultAction::Stall, FaultAction::Oversize})
    rows.push_back({"reset", {Kind::Reset}, request(0x208, a), "any answer", true, ""});
  // The baud change of the boot: an error frame fails the boot as a bad answer.
  rows.push_back({"baud change", {Kind::Boot}, with_code(request(0x082, FaultAction::AnswerCode), 0x001),
                  "refused baud change", false, kBadRx});
  rows.push_back({"baud change", {Kind::Boot}, request(0x082, FaultAction::Silence), "dropped answer", false, kRx});
  rows.push_back({"protocol set-up", {Kind::Boot}, request(0x086, FaultAction::HangUp), "hang-up", false, kHangUp});
  // The boot stages.
  const std::vector<Kind> boot = {Kind::Boot};
  rows.push_back({"boot, ROM answer", boot, boot_fault(BootStage::RomAnswer, FaultAction::Silence, 1), "dropped",
                  true, ""});
  rows.push_back({"boot, ROM answer", boot, boot_fault(BootStage::RomAnswer, FaultAction::CorruptBytes, 1),
                  "corrupted", true, ""});
  rows.push_back({"boot, ROM answer", boot,
                  with_delay(boot_fault(BootStage::RomAnswer, FaultAction::Delay, 1), 300), "late", true, ""});
  Fault silent_rom = boot_fault(BootStage::RomAnswer, FaultAction::Silence, 1);
  silent_rom.times = 0;
  rows.push_back({"boot, ROM answer", boot, silent_rom, "silent ROM", false,
                  "Timeout waiting for boot acknowledge code."});
  // Without its acknowledge the EBL request's first byte is read as the acknowledge.
  rows.push_back({"boot, PSI acknowledge", boot, boot_fault(BootStage::PsiAck, FaultAction::Silence), "dropped",
                  false, "Ebl loader Checksum error."});
  rows.push_back({"boot, PSI acknowledge", boot,
                  with_bytes(boot_fault(BootStage::PsiAck, FaultAction::Replace), {0x77}), "bad acknowledge", false,
                  "Ebl loader Checksum error."});
  rows.push_back({"boot, EBL request", boot,
                  with_bytes(boot_fault(BootStage::EblRequest, FaultAction::Replace), {0x12, 0x34}), "bad request",
                  false, "Unexpected error booting device."});
  rows.push_back({"boot, EBL request", boot, boot_fault(BootStage::EblRequest, FaultAction::Silence), "silence", false,
                  "Rx timeout while booting"});
  rows.push_back({"boot, EBL acknowledge", boot,
                  with_bytes(boot_fault(BootStage::EblAck, FaultAction::Replace), {0x77, 0x77}), "bad acknowledge", false,
                  "Unexpected error booting device."});
  rows.push_back({"boot, EBL acknowledge", boot, boot_fault(BootStage::EblAck, FaultAction::Silence), "silence", false,
                  "Rx timeout while booting"});
  rows.push_back({"boot, EBL data", boot, boot_fault(BootStage::EblAck, FaultAction::StopReading),
                  "stops reading", false, "Unkown error occurred in the boot sequence"});
  rows.push_back({"boot, boot information", boot, boot_fault(BootStage::BootInfo, FaultAction::Silence), "silence",
                  false, "Rx timeout while booting"});
  rows.push_back({"boot, boot information", boot, boot_fault(BootStage::BootInfo, FaultAction::HangUp), "hang-up",
                  false, "Rx timeout while booting|WIN32 Comport error *"});
  for (uint32_t chipset : {1u, 7u}) {
    Row r{"boot, ROM answer", boot,
          with_bytes(boot_fault(BootStage::RomAnswer, FaultAction::Replace), {0x55}), "corrupted ROM answer", false,
          "Boot acknowledge code is invalid."};
    r.chipset = chipset;
    rows.push_back(r);
  }
  return rows;
}

bool text_matches(const std::string& text, const std::string& wanted) {
  for (size_t from = 0;;) {
    const size_t bar = wanted.find('|', from);
    const std::string one = wanted.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
    if (!one.empty() && one.back() == '*' ? text.rfind(one.substr(0, one.size() - 1), 0) == 0 : text == one)
      return true;
    if (bar == std::string::npos) return false;
    from = bar + 1;
  }
}

class FaultTable : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("ZELK_DATA_DIR", Data.path().c_str(), 1);  // where an update keeps the phone's EEPROM
    Engine->AnswerTimeout = kAnswerTimeoutMs;
    Engine->BootTimeout = kBootTimeoutMs;
  }

  uint8_t start(const std::function<JobStartResult(char*)>& setup) {
    const uint8_t result = J.start(setup);
    Setup = J.setup_text();
    return result;
  }
  // Waits for the job's end; the reset's fixed wait is moved on through the tick source.
  jobtest::Status wait(uint8_t ch, size_t before, bool reset) {
    const bool ended = enginetest::wait_until([&] {
      if (reset) jobtest::JobPhones::skip_ms(100);
      return J.log().ends(ch).size() > before;
    }, 20000);
    EXPECT_TRUE(ended);
    return ended ? J.log().ends(ch).back() : jobtest::Status{ch, 99, "no end"};
  }
  void boot_ok(uint8_t ch, uint32_t chipset = 5) {
    const size_t before = J.log().ends(ch).size();
    ASSERT_EQ(J.boot(ch, boot_header(chipset)), JOB_STARTED) << J.setup_text();
    const jobtest::Status end = wait(ch, before, false);
    ASSERT_EQ(end.code, DL_STATUS_DONE) << end.text;
  }

  // Starts the job of `kind`; what its files hold is checked after a good end.
  uint8_t start_job(uint8_t ch, Kind kind) {
    const Bytes data = pattern(kImage, Turn);
    Expected = {};
    switch (kind) {
      case Kind::Boot:
        return J.boot(ch, boot_header(Chipset));
      case Kind::Fls: {
        Bytes image = data;
        if (SkipRun) std::fill(image.begin() + kPacket, image.begin() + 2 * kPacket, 0xFF);
        Expected = {kBase, image};
        const std::string f = program(SkipRun ? image : data).write(J.file("j.fls"));
        return start([&](char* s) { return dl_setup_download_fls(ch, f.c_str(), DL_MODE_CALLBACK, s); });
      }
      case Kind::Eeprom: {
        Bytes area = data;
        area[0x10] = 0x5A, area[0x11] = 0xA5;
        Expected = {kEepStart, area};
        const std::string f = program(data).write(J.file("j.eep"));
        return start([&](char* s) { return dl_setup_download_eep(ch, f.c_str(), 0, DL_MODE_CALLBACK, s); });
      }
      case Kind::Dffs: {
        prgfile::File f = program(data);
        f.header.set32(off::DffsStart, kBase + 0x100000).set32(off::DffsDataOffset, 0).set32(off::DffsLength, kImage);
        Expected = {kBase + 0x100000, data};
        const std::string name = f.write(J.file("j.dffs"));
        return start([&](char* s) { return dl_setup_download_dffs(ch, name.c_str(), 3, DL_MODE_CALLBACK, s); });
      }
      case Kind::Dfat: {
        // A whole image in two regions, one pass.
        prgfile::File f = program(data);
        f.header.region(0, kBase + 0x100000, 0x2000, 0x2000).region(1, kBase + 0x200000, 0x1000, 0x1000, 0x10);
        Bytes both(data.begin(), data.begin() + 0x2000);
        Expected = {kBase + 0x100000, both};
        const std::string name = f.write(J.file("j.dfat"));
        return start([&](char* s) { return dl_setup_download_dffs(ch, name.c_str(), 4, DL_MODE_CALLBACK, s); });
      }
      case Kind::Cust: {
        prgfile::File f = program(data);
        f.header.set32(off::CustStart, kBase + 0x200000);
        Expected = {kBase + 0x200000, data};
        const std::string name = f.write(J.file("j.cust"));
        return start([&](char* s) { return dl_setup_download_cust(ch, name.c_str(), DL_MODE_CALLBACK, s); });
      }
      case Kind::Raw: {
        enginetest::write_file(J.file("j.bin"), std::string(data.begin(), data.end()));
        Expected = {kBase + 0x300000, data};
        return start([&](char* s) {
          return dl_setup_download_bin(ch, kBase + 0x300000, 0, 0, J.file("j.bin").c_str(), nullptr, DL_MODE_CALLBACK,
                                       s);
        });
      }
      case Kind::Upload:
        Phone->write_flash(kBase + 0x1000, data);
        UploadWanted = data;
        return start([&](char* s) {
          return dl_setup_upload_bin(ch, kBase + 0x1000, kImage, J.file("up.bin").c_str(), 0, DL_MODE_CALLBACK, s);
        });
      case Kind::Version: {
        const std::string f = program(data).write(J.file("v.fls"));
        Phone->write_flash(kBase + 0x3E0000, Bytes(data.begin(), data.begin() + 64));
        return start([&](char* s) {
          return dl_setup_sw_version_read(ch, f.c_str(), FileData, TargetData, 64, DL_MODE_CALLBACK, s);
        });
      }
      case Kind::Erase:
        Phone->fill_flash(kBase + 0x40000, 0x20000, 0x00);
        Expected = {kBase + 0x40000, Bytes(0x20000, 0xFF)};
        return start([&](char* s) { return dl_setup_erase(ch, kBase + 0x40000, 0x20000, 0, DL_MODE_CALLBACK, s); });
      case Kind::Update: {
        // The static part holds version 5 and one item, which the new map moves.
        Bytes area = eepfiles::moved_item_eeprom(kEepLength);
        Phone->write_flash(kEepStart, area);
        const eepfiles::UpdateFiles update =
            eepfiles::write_moved_item_update(J.folder(), boot_header(), kEepStart, kEepLength);
        area[0x200] = 0x34, area[0x201] = 0x12;
        Expected = {kEepStart, area};
        return start([&](char* s) {
          return dl_setup_update_eeprom(ch, update.dep.c_str(), "PROJ", update.ref.c_str(), DL_MODE_CALLBACK, s);
        });
      }
      case Kind::Reset:
        return J.reset(ch);
      case Kind::EndOfProcess:
        return J.end_of_process(ch);
    }
    return 99;
  }

  enginetest::TempDir Data;
  void run_rows(int part);

  jobtest::JobPhones J;
  phonesim::Phone* Phone = nullptr;
  std::string Setup;
  unsigned Turn = 0;
  bool SkipRun = false;
  uint32_t Chipset = 5;
  std::pair<uint32_t, Bytes> Expected;
  Bytes UploadWanted;
  uint8_t FileData[64] = {};
  uint8_t TargetData[64] = {};
};

// The table in four parts, by where the rows' faults meet the job.
enum class Part { Writes, Reads, Requests, Boot };

Part part_of(const Row& row) {
  const std::string where = row.where;
  if (row.kinds.front() == Kind::Boot) return Part::Boot;
  if (where.rfind("write", 0) == 0) return Part::Writes;
  if (where.rfind("read", 0) == 0 || where == "set address") return Part::Reads;
  return Part::Requests;
}

void FaultTable::run_rows(int part) {
  std::vector<Row> rows;
  for (const Row& row : table())
    if (int(part_of(row)) == part) rows.push_back(row);
  ASSERT_FALSE(rows.empty());
  std::vector<std::string> report;
  uint8_t ch = 1;
  phonesim::PhoneConfig config;
  config.number = ch;
  config.rx_timeout_ms = 100;
  Phone = &J.phone(config);
  J.open_com(ch);
  for (const Row& row : rows) {
    const Kind kind = row.kinds[Turn % row.kinds.size()];
    const std::string name = std::string(row.where) + " / " + row.fault_name + " / " + kind_name(kind);
    SCOPED_TRACE(name);
    ++Turn;
    SkipRun = std::string(row.where) == "write after a skipped run";
    Chipset = row.chipset;
    Engine->HostCapabilities[5] = SkipRun ? 1 : 0;
    if (kind != Kind::Boot) boot_ok(ch, Chipset);
    if (kind == Kind::Boot && row.chipset != 5) {
      // A phone of that chipset on a channel of its own.
      phonesim::PhoneConfig c;
      c.number = ++ch;
      c.chipset = row.chipset;
      c.rx_timeout_ms = 100;
      Phone = &J.phone(c);
      J.open_com(ch);
    }
    if (kind == Kind::Boot) Phone->set_mode(phonesim::Mode::Boot);
    J.log().clear();
    Phone->clear_received();
    Phone->inject(row.fault);
    const auto began = std::chrono::steady_clock::now();
    const uint8_t started = start_job(ch, kind);
    ASSERT_EQ(started, JOB_STARTED) << Setup << J.setup_text();
    const jobtest::Status end = wait(ch, 0, kind == Kind::Reset);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    EXPECT_EQ(end.code, row.done ? DL_STATUS_DONE : DL_STATUS_FAILED) << end.text;
    EXPECT_TRUE(text_matches(end.text, row.text)) << "\"" << end.text << "\"";
    if (end.code == DL_STATUS_DONE && !Expected.second.empty()) {
      EXPECT_EQ(Phone->read_flash(Expected.first, uint32_t(Expected.second.size())), Expected.second);
    }
    if (end.code == DL_STATUS_DONE && kind == Kind::Upload) {
      std::ifstream in(J.file("up.bin"), std::ios::binary);
      EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), UploadWanted);
    }
    char line[256];
    std::snprintf(line, sizeof line, "%-26s %-28s %-15s %-7s %6lld ms  \"%s\"", row.where, row.fault_name,
                  kind_name(kind), end.code == DL_STATUS_DONE ? "DONE" : "FAILED", static_cast<long long>(ms.count()),
                  end.text.c_str());
    report.push_back(line);

    // The channel then boots and flashes; after a hang-up a COM channel is closed and opened again.
    Phone->clear_faults();
    if (row.fault.action == FaultAction::HangUp) {
      char status[400];
      {
        LoopLock lock(Engine->LoopMutex);
        ASSERT_EQ(dl_close_channel(ch, status), JOB_STARTED) << status;
      }
      Phone->plug();
      J.open_com(ch);
    }
    if (kind == Kind::Boot && row.chipset != 5) continue;  // that phone's own channel is done with
    Phone->set_mode(phonesim::Mode::Boot);  // a phone left inside a boot starts again from its ROM
    boot_ok(ch);
    SkipRun = false;
    J.log().clear();
    ASSERT_EQ(start_job(ch, Kind::Fls), JOB_STARTED) << Setup;
    const jobtest::Status again = wait(ch, 0, false);
    ASSERT_EQ(again.code, DL_STATUS_DONE) << again.text;
    ASSERT_EQ(Phone->read_flash(Expected.first, uint32_t(Expected.second.size())), Expected.second);
  }
  std::printf("%zu rows:\n", report.size());
  for (const std::string& line : report) std::printf("  %s\n", line.c_str());
}

TEST_F(FaultTable, WritesOfEveryKindEndAsTheyShouldAndTheChannelFlashesAgain) { run_rows(int(Part::Writes)); }
TEST_F(FaultTable, ReadsEndAsTheyShouldAndTheChannelFlashesAgain) { run_rows(int(Part::Reads)); }
TEST_F(FaultTable, EraseVerifyResetAndEndOfProcessEndAsTheyShould) { run_rows(int(Part::Requests)); }
TEST_F(FaultTable, BootStagesEndAsTheyShouldAndTheChannelBootsAgain) { run_rows(int(Part::Boot)); }

}  // namespace
