// Main paths of the job states against simulated phones that a good download alone does not decide:
// an erase that compares no checksum, the file positions of a raw image split at 64 MiB, the secure
// loader of a 0xCC boot, the conditions of the EBL 8.x verify rule, the write answer kept across the
// whole-area erase polls, and the progress of uploads.
#include <gtest/gtest.h>

#include <phonesim/phonesim.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "job_phone.h"
#include "statemachine.h"

namespace {

using phonesim::Fault;
using phonesim::FaultAction;
using namespace jobtest;  // the phones, their flash, and the data and files of their jobs
namespace off = prgfile::off;

// The boot header of the phone's default flash, with the memory map every file here shares.
prgfile::Header boot_header(uint32_t load = kBase, uint32_t main = kBase) {
  prgfile::Header h = JobPhones::boot_header();
  h.set32(off::LoadAddress, load).set32(off::MainImageAddress, main).set32(off::SwEepVersionAddr, load);
  return h;
}

class JobPaths : public PhoneJobTest {
protected:
  JobPaths() : PhoneJobTest(boot_header(), 60000) {}  // the images here take up to a minute
};

TEST_F(JobPaths, AnEraseEndsWellWhateverTheChecksumsSay) {
  // An erase compares no checksum: its job header is the boot header, whose checksum word says
  // nothing of the erased flash, and the loader's checksums cover no data. Neither may fail it.
  struct Case {
    bool fast;
    uint32_t header_checksum;
    bool bad_end_checksum;  // the loader's checksum in the last end pack is off by one bit
  } cases[] = {{true, 0x1234, false}, {false, 0x1234, false}, {true, 0, true}};
  uint8_t ch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(ch));
    Engine->HostCapabilities[2] = c.fast ? 1 : 0;
    prgfile::Header boot = boot_header();
    boot.set32(off::Checksum, c.header_checksum);
    phonesim::Phone& p = booted(ch, com_phone(ch), boot);
    p.fill_flash(kBase, 4 * kSector, 0x00);
    // The first end pack goes before the security pack, the second one ends the job.
    if (c.bad_end_checksum) p.inject(Fault::request(0x205, FaultAction::BadDataChecksum, 2));
    expect_done(erase(ch, kBase + kSector, 2 * kSector));
    EXPECT_EQ(p.read_flash(kBase + kSector, 2 * kSector), Bytes(2 * kSector, 0xFF));
    EXPECT_EQ(p.read_flash(kBase, kSector), Bytes(kSector, 0x00));
    EXPECT_TRUE(contains(J.log().texts(ch, DL_STATUS_DETAIL), "Verify OK"));
    for (const std::string& m : J.log().texts(ch, DL_STATUS_MESSAGE))
      EXPECT_EQ(m.rfind("Checksum OK", 0), std::string::npos) << m;
    ++ch;
  }
}

// A raw image of a little more than 128 MiB goes out in three regions of the 64 MiB split; each
// region must take its bytes from its own place in the file. The file is mostly 0xFF, so that the
// loader's empty-packet skipping keeps the line short; each region begins and ends with data of
// its own.
TEST_F(JobPaths, ARawImageAbove64MiBTakesEachRegionFromItsOwnFilePosition) {
  constexpr uint32_t kSplit = 0x4000000;
  constexpr uint32_t kOffset = 0x1302;  // the image's first byte in the file: neither 0 nor DataOffset
  constexpr uint32_t kLength = 2 * kSplit + 0x3000;
  constexpr uint32_t kMark = 0x1000;
  phonesim::PhoneConfig config = com_phone(1);
  config.devices[0].sections = {phonesim::FlashSection{2048, kSector}};  // 256 MiB
  prgfile::Header boot = boot_header();
  boot.set32(off::FlashLength, 0x10000000).set32(off::FlashSize, 0x10000000);
  phonesim::Phone& p = booted(1, config, boot);

  // Marks at image offsets: the start of each region and the end of the first two.
  const std::vector<uint32_t> marks{0, kSplit - kMark, kSplit, 2 * kSplit - kMark, 2 * kSplit, kLength - kMark};
  std::vector<Bytes> data;
  for (uint32_t m = 0; m < marks.size(); ++m) data.push_back(pattern(kMark, 40 + m));
  const std::string name = J.file("big.bin");
  {
    std::ofstream out(name, std::ios::binary);
    const Bytes before = pattern(kOffset, 99);  // not part of the image
    out.write(reinterpret_cast<const char*>(before.data()), std::streamsize(before.size()));
    const Bytes ff(1u << 20, 0xFF);
    for (uint32_t at = 0; at < kLength; at += uint32_t(ff.size())) {
      const uint32_t n = std::min<uint32_t>(kLength - at, uint32_t(ff.size()));
      out.write(reinterpret_cast<const char*>(ff.data()), std::streamsize(n));
    }
    for (uint32_t m = 0; m < marks.size(); ++m) {
      out.seekp(std::streamoff(kOffset) + marks[m]);
      out.write(reinterpret_cast<const char*>(data[m].data()), std::streamsize(kMark));
    }
    ASSERT_TRUE(out.good());
  }
  const auto end = run(1, [&](char* s) {
    return dl_setup_download_bin(1, kBase, kLength, kOffset, name.c_str(), nullptr, DL_MODE_CALLBACK, s);
  });
  std::remove(name.c_str());
  expect_done(end);
  for (uint32_t m = 0; m < marks.size(); ++m) {
    SCOPED_TRACE(m);
    EXPECT_EQ(p.read_flash(kBase + marks[m], kMark), data[m]);
  }
  EXPECT_EQ(p.read_flash(kBase + kSplit + kMark, kMark), Bytes(kMark, 0xFF));
  const auto addresses = p.requests(0x802);
  ASSERT_EQ(addresses.size(), 3u);
  EXPECT_EQ(addresses[2].data, (Bytes{0x00, 0x00, 0x00, 0xA8}));
}

TEST_F(JobPaths, SecureLoaderOfA0xCCBootIsLeftOutOnlyForOtherChipsets) {
  // The main image starts a sector on. Without the 0xCC boot mode the file's SecureLoader word
  // decides; with it, the file's chipset: 1, 7 and 8 keep their loader, whatever that word says.
  struct Case {
    uint32_t boot_mode, secure_loader, chipset;
    bool skipped;
  } cases[] = {
      {0xCC, 0, 5, true},  {0xCC, 1, 5, true},  {0xCC, 0, 1, false}, {0xCC, 1, 7, false},
      {0xCC, 1, 8, false}, {0, 0, 5, false},    {0, 1, 8, true},
  };
  uint8_t ch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(ch));
    phonesim::PhoneConfig config = com_phone(ch);
    config.boot_mode = c.boot_mode;
    const prgfile::Header boot = boot_header(kBase, kBase + kSector);
    phonesim::Phone& p = booted(ch, config, boot);
    const Bytes image = pattern(kSector + 0x4000, ch);
    prgfile::File f = program(image, boot);
    f.header.set32(off::SecureLoader, c.secure_loader)
        .set32(off::ChipsetId, c.chipset)
        .set32(off::Checksum, xor16(image))
        .set32(off::ChecksumNoSecLoader, xor16(image, kSector, 0x4000));
    f.header.region(0, kBase, 2 * kSector, kSector + 0x4000);
    p.fill_flash(kBase, kSector, 0x5A);
    expect_done(fls(ch, f.write(J.file("s" + std::to_string(ch) + ".fls"))));
    EXPECT_EQ(p.read_flash(kBase, kSector), c.skipped ? Bytes(kSector, 0x5A) : slice(image, 0, kSector));
    EXPECT_EQ(p.read_flash(kBase + kSector, 0x4000), slice(image, kSector, 0x4000));
    EXPECT_EQ(contains(J.log().texts(ch, DL_STATUS_DETAIL), "Skip secure loader"), c.skipped);
    const Bytes first_address = c.skipped ? Bytes{0x00, 0x00, 0x02, 0xA0} : Bytes{0x00, 0x00, 0x00, 0xA0};
    EXPECT_EQ(p.requests(0x802).at(0).data, first_address);
    ++ch;
  }
}

TEST_F(JobPaths, TheEblEightRuleNeedsEachOfItsConditions) {
  // Without the fast checksum, the end answer's first word (01 00) joins the region checksum only
  // for a 0xCC boot, a chipset 8 file whose SecPackOptions are 0, and an EBL 8.3 or later. The
  // header's checksum is set for the rule's outcome: a wrong outcome fails the verify.
  Engine->HostCapabilities[2] = 0;
  struct Case {
    uint32_t boot_mode, chipset, sec_pack_options, major, minor;
    bool folds;
  } cases[] = {
      {0xCC, 8, 0, 8, 3, true},  {0xCC, 8, 1, 8, 3, false},     {0xCC, 8, 0x100, 8, 9, false},
      {0, 8, 0, 8, 3, false},    {0xCC, 5, 0, 8, 3, false},     {0xCC, 8, 0, 9, 3, false},
      {0xCC, 8, 0, 8, 2, false},
  };
  uint8_t ch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(ch));
    phonesim::PhoneConfig config = com_phone(ch);
    config.boot_mode = c.boot_mode;
    config.ebl_major = c.major;
    config.ebl_minor = c.minor;
    booted(ch, config);
    const Bytes data = pattern(0x1000, ch);
    const uint16_t sum = xor16(data);
    prgfile::File f = program(data, boot_header());
    f.header.set32(off::ChipsetId, c.chipset)
        .set32(off::SecPackOptions, c.sec_pack_options)
        .set32(off::Checksum, c.folds ? sum ^ 0x0001 : sum);
    expect_done(fls(ch, f.write(J.file("e8.fls"))));
    ++ch;
  }
}

TEST_F(JobPaths, WholeAreaEraseKeepsTheWriteAnswerForTheVerifyWithoutTheFastChecksum) {
  // The region checksum is the XOR of each region's last write answer; the erase polls after the
  // writes must not put their own answers in its place.
  Engine->HostCapabilities[2] = 0;
  Engine->ForceWholeAreaErase = 1;
  phonesim::Phone& p = booted(1, com_phone(1));
  const Bytes image = pattern(2 * kSector + 0x3000, 11);
  prgfile::File f = program(image, boot_header());
  const uint16_t sum = xor16(image, 0, 0x3000) ^ xor16(image, 2 * kSector, 0x3000);
  f.header.set32(off::Checksum, sum);
  f.header.region(0, kBase, 2 * kSector, 0x3000).region(1, kBase + 2 * kSector, kSector, 0x3000);
  p.fill_flash(kBase + kSector, 2 * kSector, 0x00);
  expect_done(fls(1, f.write(J.file("w.fls"))));
  EXPECT_EQ(p.read_flash(kBase, 0x3000), slice(image, 0, 0x3000));
  EXPECT_EQ(p.read_flash(kBase + kSector, kSector), Bytes(kSector, 0xFF));
  EXPECT_EQ(p.read_flash(kBase + 2 * kSector, 0x3000), slice(image, 2 * kSector, 0x3000));
  char ok[64];
  std::snprintf(ok, sizeof ok, "Checksum OK (0x%04X)", sum);
  EXPECT_TRUE(contains(J.log().texts(1, DL_STATUS_MESSAGE), ok));
  // The erase of each area was polled after its writes, busy at first.
  EXPECT_GE(p.requests(0x806).size(), 6u);
}

TEST_F(JobPaths, UploadsIntoAFileAndIntoMemoryReportTheirProgress) {
  phonesim::Phone& p = booted(1, com_phone(1));
  const Bytes data = pattern(0x3000, 5);
  p.write_flash(kBase + 0x1000, data);
  expect_done(run(1, [&](char* s) {
    return dl_setup_upload_bin(1, kBase + 0x1000, 0x3000, J.file("up.bin").c_str(), 0, DL_MODE_CALLBACK, s);
  }));
  EXPECT_EQ(read_file(J.file("up.bin")), data);
  auto progress = J.log().texts(1, DL_STATUS_PROGRESS);
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.back(), "100");

  // The software version read puts the phone's bytes into the caller's buffer.
  J.log().clear();
  prgfile::File version = program({}, boot_header());
  version.header.set32(off::SwVersionAddr, kBase + 0x1000);
  const std::string name = version.write(J.file("v.fls"));
  Bytes file_data(0x3000), target(0x3000);
  expect_done(run(1, [&](char* s) {
    return dl_setup_sw_version_read(1, name.c_str(), file_data.data(), target.data(), 0x3000, DL_MODE_CALLBACK, s);
  }));
  EXPECT_EQ(target, data);
  progress = J.log().texts(1, DL_STATUS_PROGRESS);
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.back(), "100");
}

}  // namespace
