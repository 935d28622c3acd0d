// Every job that fails says why, through a private copy of the library against a simulated phone:
// a file that ends before its header or the given length says, a region outside the flash (the
// loader's error report), an answer that comes twice, garbage on the line, an answer with an error
// code; and every "File Error: %s" of a refused set-up names the file and a cause of its own.
#include <gtest/gtest.h>

#include <phonesim/phonesim.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "lib_phone_fixture.h"
#include "prgfile.h"

namespace {

using Bytes = std::vector<uint8_t>;
using phonesim::Fault;
using phonesim::FaultAction;
namespace off = prgfile::off;

constexpr uint32_t kBase = 0xA0000000u;
constexpr uint32_t kFlashSize = 0x400000;
constexpr uint32_t kPacket = 0x1000;  // the phone offers 8 units of 512 bytes

const std::string kRx = "Error occured during packet reception";

Bytes pattern(uint32_t length, uint32_t seed) {
  Bytes out(length);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : out) b = uint8_t((x = x * 1103515245u + 12345) >> 16);
  return out;
}

void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// A loader frame as it goes over the line: start word, command, length, payload, the 16-bit sum of
// command, length and payload bytes, end word.
Bytes frame(uint16_t command, const Bytes& payload) {
  Bytes out;
  put16(out, 0x0002);
  put16(out, command);
  put16(out, uint16_t(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  uint32_t sum = uint32_t(command) + uint32_t(payload.size());
  for (uint8_t b : payload) sum += b;
  put16(out, uint16_t(sum));
  put16(out, 0x0003);
  return out;
}

prgfile::Header boot_header() { return prgfile::phone_program_header(kBase + 0x380000, 0x1000); }

prgfile::File program(const Bytes& data) { return prgfile::program_file_for(boot_header(), data); }

class E2eFailureTexts : public enginetest::LibPhoneTest {
protected:
  void SetUp() override {
    LibPhoneTest::SetUp();
    P = &com_phone(1, phonesim::PhoneConfig{});
    ASSERT_EQ(A.set_parameter(DL_PARAM_ANSWER_TIMEOUT, 1000), DL_OK);
    download = Copy.symbol<decltype(&ZELK_DL_download_bin_image)>("ZELK_DL_download_bin_image");
    upload = Copy.symbol<decltype(&ZELK_DL_upload_bin_image)>("ZELK_DL_upload_bin_image");
    ASSERT_NE(download, nullptr);
    ASSERT_NE(upload, nullptr);
  }

  void boot(const prgfile::Header& header = boot_header()) {
    const size_t before = end_count();
    char status[400];
    ASSERT_EQ(A.boot_bin(1, header.data(), nullptr, status), DL_OK) << status;
    const Seen end = wait_end(before);
    ASSERT_EQ(end.code, DL_STATUS_DONE) << end.text;
  }

  using Seen = enginetest::SeenStatus;
  phonesim::Phone* P = nullptr;
  decltype(&ZELK_DL_download_bin_image) download = nullptr;
  decltype(&ZELK_DL_upload_bin_image) upload = nullptr;
};

TEST_F(E2eFailureTexts, EveryFailedJobEndsWithItsReason) {
  const std::string fls = Files.file("short.fls");
  const std::string raw = Files.file("short.bin");
  const std::string out = Files.file("up.bin");
  // Three packets of data, of which the file holds one and a half.
  program(pattern(3 * kPacket, 1)).truncate(prgfile::HEADER_SIZE + kPacket + kPacket / 2).write(fls);
  const Bytes half = pattern(kPacket + kPacket / 2, 2);
  enginetest::write_file(raw, std::string(half.begin(), half.end()));
  // A packet of data, an erased one that is left out, then the file ends inside the third.
  const std::string gap = Files.file("gap.bin");
  Bytes erased = pattern(2 * kPacket + kPacket / 2, 3);
  std::fill(erased.begin() + kPacket, erased.begin() + 2 * kPacket, 0xFF);
  enginetest::write_file(gap, std::string(erased.begin(), erased.end()));
  const Bytes address_answer = frame(0x802, {0x01, 0x00, 0x10, 0x00, 0xA0, 0x00});

  struct Row {
    const char* name;
    Fault fault;             // code 0: none
    std::function<int32_t(char*)> start;
    std::string text;
  };
  auto with_bytes = [](Fault f, Bytes bytes) {
    f.bytes = std::move(bytes);
    return f;
  };
  const Fault none = Fault::request(0xFFFF, FaultAction::Silence);
  const Row rows[] = {
      {"an FLS file shorter than its header says", none,
       [&](char* s) { return A.fls(1, fls.c_str(), s); }, "File Error: " + fls + ": end of file"},
      {"a raw image shorter than the length given", none,
       [&](char* s) { return download(1, kBase + 0x100000, 3 * kPacket, 0, raw.c_str(), nullptr, s); },
       "File Error: " + raw + ": end of file"},
      {"a raw image that ends after a packet left out", none,
       [&](char* s) { return download(1, kBase + 0x100000, 3 * kPacket, 0, gap.c_str(), nullptr, s); },
       "File Error: " + gap + ": end of file"},
      {"a write outside the flash", none,
       [&](char* s) { return download(1, kBase + kFlashSize, 0x1000, 0, raw.c_str(), nullptr, s); },
       "Error in EBL target"},
      {"a read outside the flash", none,
       [&](char* s) { return upload(1, kBase + kFlashSize, 0x1000, out.c_str(), 0, s); }, "Error in EBL target"},
      {"the address answer twice: the second is the read's short answer",
       with_bytes(Fault::request(0x802, FaultAction::Replace), [&] {
         Bytes twice = address_answer;
         twice.insert(twice.end(), address_answer.begin(), address_answer.end());
         return twice;
       }()),
       [&](char* s) { return upload(1, kBase + 0x1000, 2 * kPacket, out.c_str(), 0, s); }, kRx},
      {"garbage on the line for a write answer",
       with_bytes(Fault::request(0x804, FaultAction::Replace), Bytes(16, 0xA5)),
       [&](char* s) { return download(1, kBase + 0x100000, 0x1000, 0, raw.c_str(), nullptr, s); }, kRx},
      {"a corrupted answer", Fault::request(0x802, FaultAction::BadChecksum),
       [&](char* s) { return upload(1, kBase + 0x1000, 0x100, out.c_str(), 0, s); }, kRx},
      {"an answer with the checksum-error code", Fault::request(0x204, FaultAction::AnswerCode),
       [&](char* s) { return upload(1, kBase + 0x1000, 0x100, out.c_str(), 0, s); }, kRx},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    boot();
    P->clear_faults();
    if (row.fault.code != 0xFFFF) P->inject(row.fault);
    const size_t before = end_count();
    char status[400];
    ASSERT_EQ(row.start(status), DL_OK) << status;
    const Seen end = wait_end(before);
    EXPECT_EQ(end.code, DL_STATUS_FAILED);
    EXPECT_EQ(end.text, row.text);
    P->clear_faults();
  }
}

TEST_F(E2eFailureTexts, FileErrorsOfASetUpNameTheFileAndTheirOwnCause) {
  // The software's EEPROM version word lies past the end of the file (the boot's memory map says
  // so too).
  prgfile::Header map = boot_header();
  map.set32(off::SwEepVersionAddr, kBase - 0x10000);
  boot(map);
  prgfile::File f = program(pattern(0x100, 3));
  f.header.copy_area(map, off::MemoryMap, prgfile::MEMORY_MAP_SIZE);
  const std::string past = f.write(Files.file("past.fls"));
  // A name whose links go round in a circle.
  const std::string loop = Files.file("loop.fls");
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  struct Row {
    std::string file;
    std::string text;
  } rows[] = {
      {past, "File Error: " + past + ": end of file"},
      {loop, "File Error: " + loop + ": Too many levels of symbolic links"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    char status[400] = "";
    EXPECT_EQ(A.fls(1, row.file.c_str(), status), DL_ERROR);
    EXPECT_STREQ(status, row.text.c_str());
  }
}

}  // namespace
