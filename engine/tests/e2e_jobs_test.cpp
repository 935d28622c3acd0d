// Download, upload and erase jobs through the library's exports only, on a private copy of the
// library, in blocking mode: a booted phone takes an FLS, an EEPROM, a DFFS, a customization and a
// raw image, gives an area back into a file and into a version buffer, and is erased; a version read
// that fails returns DL_ERROR with the job's text.
#include <gtest/gtest.h>

#include <phonesim/phonesim.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ZelkEngine.h"
#include "engine_env.h"
#include "prgfile.h"
#include "pty_port.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace off = prgfile::off;

constexpr uint32_t kBase = 0xA0000000u;
constexpr uint32_t kEepStart = kBase + 0x380000;

// The low byte of i * 7 repeats every 256 bytes, so the XOR with i >> 8 makes neighbouring
// 256-byte blocks differ and a misplaced block shows up. With seed 1, byte 0 is 0x0D and byte 256
// is 0x0C. Each image in the tests takes its own seed.
Bytes pattern(uint32_t length, uint32_t seed) {
  Bytes out(length);
  for (uint32_t i = 0; i < length; ++i) out[i] = uint8_t((i * 7 + seed * 13) ^ (i >> 8));
  return out;
}

// No bounds check: from + n must not exceed b.size().
Bytes slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

prgfile::Header boot_header() {
  prgfile::Header h = prgfile::phone_program_header(kEepStart, 0x1000);
  h.set32(off::StartupModeAddr, kEepStart)
      .set32(off::NormalModeWord, 0x1234)
      .set32(off::DynEepStart, kBase + 0x3C0000)
      .set32(off::DynEepLength, 0x20000)
      .set32(off::SwVersionAddr, kBase + 0x3E0000);
  return h;
}

prgfile::File program(const Bytes& data) { return prgfile::program_file_for(boot_header(), data); }

class E2eJobs : public ::testing::Test {
protected:
  // Blocking mode is set before the first job, so each call's return value is the job's result and
  // the tests need no callback. The simulator must be running before the port is opened and the
  // phone booted.
  void SetUp() override {
    Copy.load();
    ASSERT_TRUE(Copy.loaded());
    ASSERT_EQ(enginetest::find_exports(Copy, A), "");
    ASSERT_EQ(A.set_parameter(DL_PARAM_WAIT_MODE, 1), DL_OK);
    Phone = &Sim.add_phone(phonesim::PhoneConfig{});
    Sim.start();
    char status[400];
    ASSERT_EQ(A.open(1, "\\\\.\\COM1", "", 115200, status), DL_OK) << status;
    ASSERT_EQ(A.boot_bin(1, boot_header().data(), nullptr, status), DL_OK) << status;
  }
  // The channel is closed while the library is still loaded, and the simulated phone goes last.
  void TearDown() override {
    char status[400];
    A.close(1, status);
    Copy.unload();
    Sim.stop();
  }
  // The callers take F from the header's declaration with decltype, which does not evaluate the
  // function; the address comes from the private copy.
  template <typename F>
  F fn(const char* name) {
    F f = Copy.symbol<F>(name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }

  // Order matters: Sim and Copy are initialized from the paths of Folder and Files, and
  // destruction in reverse keeps those folders until both are gone.
  enginetest::ScopedRuntimeDir Runtime;
  enginetest::TempDir Files;
  testsupport::PortFolder Folder;
  phonesim::Simulator Sim{Folder.path()};
  phonesim::Phone* Phone = nullptr;
  enginetest::EngineCopy Copy{Files.path()};
  enginetest::EngineExports A{};
};

TEST_F(E2eJobs, EveryKindOfFileDownloadsUploadsAndErases) {
  char status[400];
  const Bytes image = pattern(0x9000, 1);
  ASSERT_EQ(A.fls(1, program(image).write(Files.file("a.fls")).c_str(), status), DL_OK) << status;
  EXPECT_EQ(Phone->read_flash(kBase, 0x9000), image);

  Bytes area = pattern(0x1000, 2);
  ASSERT_EQ(fn<decltype(&ZELK_DL_download_eep_file)>("ZELK_DL_download_eep_file")(
                1, program(area).write(Files.file("a.eep")).c_str(), 0, status),
            DL_OK)
      << status;
  // The startup mode address equals kEepStart, so the normal mode word 0x1234 is expected over the
  // file's first two bytes, low byte first: 0x34, 0x12.
  area[0] = 0x34;
  area[1] = 0x12;
  EXPECT_EQ(Phone->read_flash(kEepStart, 0x1000), area);

  const Bytes fs = pattern(0x3000, 3);
  // Built for kBase without the shared map; the data is expected at the DFFS start set in the
  // header here.
  prgfile::File dffs = prgfile::program_file(fs, kBase);
  dffs.header.set32(off::DffsStart, kBase + 0x100000).set32(off::DffsLength, 0x3000);
  ASSERT_EQ(fn<decltype(&ZELK_DL_download_dffs_file)>("ZELK_DL_download_dffs_file")(
                1, dffs.write(Files.file("a.dffs")).c_str(), 3, status),
            DL_OK)
      << status;
  EXPECT_EQ(Phone->read_flash(kBase + 0x100000, 0x3000), fs);

  const Bytes custom = pattern(0x800, 4);
  prgfile::File cust = prgfile::program_file(custom, kBase);
  cust.header.set32(off::CustStart, kBase + 0x200000);
  ASSERT_EQ(fn<decltype(&ZELK_DL_download_cust_file)>("ZELK_DL_download_cust_file")(
                1, cust.write(Files.file("a.cust")).c_str(), status),
            DL_OK)
      << status;
  EXPECT_EQ(Phone->read_flash(kBase + 0x200000, 0x800), custom);

  const Bytes raw = pattern(0x2000, 5);
  enginetest::write_file(Files.file("raw.bin"), std::string(raw.begin(), raw.end()));
  // The file's first 0x100 bytes are skipped, so 0x2000 - 0x100 = 0x1F00 bytes land at the given
  // address itself, not 0x100 above it.
  ASSERT_EQ(fn<decltype(&ZELK_DL_download_bin_image)>("ZELK_DL_download_bin_image")(
                1, kBase + 0x300000, 0, 0x100, Files.file("raw.bin").c_str(), nullptr, status),
            DL_OK)
      << status;
  EXPECT_EQ(Phone->read_flash(kBase + 0x300000, 0x1F00), slice(raw, 0x100, 0x1F00));

  ASSERT_EQ(fn<decltype(&ZELK_DL_upload_bin_image)>("ZELK_DL_upload_bin_image")(
                1, kBase + 0x300000, 0x1F00, Files.file("back.bin").c_str(), 0, status),
            DL_OK)
      << status;
  std::ifstream in(Files.file("back.bin"), std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), slice(raw, 0x100, 0x1F00));

  // The range covers the 0x1F00 bytes written above and ends at kBase + 0x320000, below the EEPROM
  // area.
  ASSERT_EQ(fn<decltype(&ZELK_DL_erase_image)>("ZELK_DL_erase_image")(1, kBase + 0x300000, 0x20000, 0, status),
            DL_OK)
      << status;
  EXPECT_EQ(Phone->read_flash(kBase + 0x300000, 0x20000), Bytes(0x20000, 0xFF));
}

TEST_F(E2eJobs, VersionReadFillsBothBuffersAndAFailedReadReturnsItsText) {
  auto read = fn<decltype(&ZELK_DL_get_sw_version_data)>("ZELK_DL_get_sw_version_data");
  const Bytes version = pattern(64, 6);
  Phone->write_flash(kBase + 0x3E0000, version);
  prgfile::File f = program(pattern(0x100, 7));
  // Must precede write(), which puts the header into the file. Only 32 of the 64 version bytes go
  // in, so only those are compared in file_data.
  f.header.set_bytes(off::SwVersionData, version.data(), 32);
  const std::string name = f.write(Files.file("v.fls"));
  // No byte of the version pattern is 0xEE, so a byte left unwritten would fail the comparison.
  Bytes file_data(64, 0xEE), target(64, 0xEE);
  char status[400] = "x";
  ASSERT_EQ(read(1, name.c_str(), file_data.data(), target.data(), 64, status), DL_OK) << status;
  EXPECT_EQ(target, version);
  EXPECT_EQ(slice(file_data, 0, 32), slice(version, 0, 32));

  ASSERT_EQ(A.set_parameter(DL_PARAM_ANSWER_TIMEOUT, 300), DL_OK);
  // Injected only after the good read; the shorter answer time-out keeps the wait for the silent
  // phone brief.
  Phone->inject(phonesim::Fault::request(0x803, phonesim::FaultAction::Silence));
  EXPECT_EQ(read(1, name.c_str(), file_data.data(), target.data(), 64, status), DL_ERROR);
  EXPECT_STREQ(status, "Timeout occured during packet reception");
}

// An upload whose last read would reach past the flash's end asks only for what remains: reads of
// 4096 bytes from starts that lie no whole number of packets before the end, the end itself, one
// byte before it and 100 bytes before it.
TEST_F(E2eJobs, UploadsThatEndAtOrJustBeforeTheFlashsEndComeBackByteForByte) {
  auto upload = fn<decltype(&ZELK_DL_upload_bin_image)>("ZELK_DL_upload_bin_image");
  constexpr uint32_t kFlash = 0x400000, kPacket = 4096;
  const Bytes flash = pattern(kFlash, 9);
  Phone->write_flash(kBase, flash);
  struct Case {
    uint32_t start, length;
  } cases[] = {
      {kFlash - 5000, 5000}, {kFlash - 5001, 5000}, {kFlash - 5100, 5000}, {kFlash - 3000, 3000},
      {100, kFlash - 200},
  };
  const std::string out = Files.file("up.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " + " + std::to_string(c.length));
    Phone->clear_received();
    char status[400];
    ASSERT_EQ(upload(1, kBase + c.start, c.length, out.c_str(), 0, status), DL_OK) << status;
    std::ifstream in(out, std::ios::binary);
    const Bytes got{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(got.size(), c.length);
    EXPECT_TRUE(got == slice(flash, c.start, c.length));
    // Whole packets, then the rest.
    const auto reads = Phone->requests(0x803);
    ASSERT_EQ(reads.size(), (c.length + kPacket - 1) / kPacket);
    for (size_t i = 0; i < reads.size(); ++i) {
      const uint32_t wanted = i + 1 < reads.size() ? kPacket : c.length - kPacket * uint32_t(i);
      ASSERT_EQ(reads[i].data, (Bytes{uint8_t(wanted), uint8_t(wanted >> 8)})) << i;
    }
  }
}

}  // namespace
