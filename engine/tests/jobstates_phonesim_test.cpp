// The download, erase and upload jobs against simulated phones, checked on the phone's flash and its
// record of requests: FLS files with regions, gaps, skipping and pre-erase, the secure loader, the
// dynamic EEPROM erase, EEPROM images with their start-up word, DFFS parts and whole DFAT images,
// customization and raw images, uploads, erases, the checksum paths of the verify, the split ID,
// jobs of length 0, and the failures that end a job and leave the channel able to flash again.
#include <gtest/gtest.h>

#include <phonesim/phonesim.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <iterator>
#include <string>
#include <vector>

#include "job_phone.h"
#include "messages.h"
#include "packet.h"
#include "statemachine.h"
#include "transfer.h"

namespace {

using phonesim::Fault;
using phonesim::FaultAction;
using namespace jobtest;  // the phones, their flash, and the data and files of their jobs
namespace off = prgfile::off;

constexpr uint32_t kEepStart = kBase + 0x380000;
constexpr uint32_t kEepLength = 0x2000;
// The start-up word sits 0x10 bytes into the EEPROM area, which is why the EEPROM tests patch
// bytes 0x10 and 0x11 of the area they expect.
constexpr uint32_t kStartupAddr = kEepStart + 0x10;
constexpr uint32_t kDynEepStart = kBase + 0x3C0000;
// Exactly one sector long, so the erase of the dynamic EEPROM goes out as 0xA03C0000 to 0xA03DFFFE
// and stops short of kSwVersionAddr, which begins at 0xA03E0000.
constexpr uint32_t kDynEepLength = 0x20000;
constexpr uint32_t kSwVersionAddr = kBase + 0x3E0000;

// Keeps the order in which the phone received the requests, which the tests use to check what goes
// before what.
std::vector<uint16_t> codes(const phonesim::Phone& p) {
  std::vector<uint16_t> out;
  for (const phonesim::Received& r : p.requests()) out.push_back(r.code);
  return out;
}

// The memory map every file of these tests shares with the boot header.
struct MemoryMap {
  // Both addresses are equal by default, so nothing lies ahead of the main image. The secure
  // loader tests move them apart.
  uint32_t load = kBase, main = kBase;
};

prgfile::Header boot_header(const MemoryMap& map = {}, uint32_t nand = 0) {
  prgfile::Header h = JobPhones::boot_header();
  // The file and the boot must agree on this map, so tests that need other values change the boot
  // header first and let program() carry them into the file.
  h.set32(off::LoadAddress, map.load)
      .set32(off::MainImageAddress, map.main)
      .set32(off::EepStart, kEepStart)
      .set32(off::EepLength, kEepLength)
      .set32(off::SwEepVersionAddr, map.load)
      .set32(off::EepVersionAddr, kEepStart)
      .set32(off::StartupModeAddr, kStartupAddr)
      .set32(off::NormalModeWord, 0xA55A)
      .set32(off::TestModeWord, 0x5AA5)
      .set32(off::DynEepStart, kDynEepStart)
      .set32(off::DynEepLength, kDynEepLength)
      .set32(off::SwVersionAddr, kSwVersionAddr)
      .set32(off::NandFlash, nand);
  return h;
}

class Jobs : public PhoneJobTest {
protected:
  Jobs() : PhoneJobTest(boot_header()) {}

  jobtest::Status eep(uint8_t ch, const std::string& file, uint8_t test_mode = 0) {
    return run(ch,
               [&](char* s) { return dl_setup_download_eep(ch, file.c_str(), test_mode, DL_MODE_CALLBACK, s); });
  }
  jobtest::Status dffs(uint8_t ch, const std::string& file, uint8_t part) {
    return run(ch, [&](char* s) { return dl_setup_download_dffs(ch, file.c_str(), part, DL_MODE_CALLBACK, s); });
  }
  jobtest::Status cust(uint8_t ch, const std::string& file) {
    return run(ch, [&](char* s) { return dl_setup_download_cust(ch, file.c_str(), DL_MODE_CALLBACK, s); });
  }
  jobtest::Status upload(uint8_t ch, uint32_t start_address, uint32_t length, const std::string& file) {
    return run(ch, [&](char* s) {
      return dl_setup_upload_bin(ch, start_address, length, file.c_str(), 0, DL_MODE_CALLBACK, s);
    });
  }
  jobtest::Status binary(uint8_t ch, uint32_t start_address, uint32_t length, uint32_t offset,
                         const std::string& image, const char* header = nullptr) {
    return run(ch, [&](char* s) {
      return dl_setup_download_bin(ch, start_address, length, offset, image.c_str(), header, DL_MODE_CALLBACK, s);
    });
  }
};

// ---- FLS -----------------------------------------------------------------------------------------

TEST_F(Jobs, FlsRegionsWithAGapLandByteForByte) {
  // Four runs cover skipping against pre-erase. The fast checksum is switched along with
  // pre-erase, on where pre-erase is off, so both checksum paths are run with and without
  // skipping.
  struct Case {
    bool skipping, preerase, fast_crc;
  } cases[] = {
      {true, false, true}, {false, false, true}, {true, true, false}, {false, true, false},
  };
  uint8_t ch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(ch));
    // The switches are set ahead of booted(), so that the boot and the job run under the same
    // values.
    Engine->HostCapabilities[5] = c.skipping ? 1 : 0;
    Engine->HostCapabilities[2] = c.fast_crc ? 1 : 0;
    Engine->ForcePreErase = c.preerase ? 1 : 0;
    Engine->EraseMode = 0;
    phonesim::Phone& p = booted(ch, com_phone(ch));
    // Region 0 at the load address, region 1 unused, region 2 two sectors on; odd used lengths
    // are not used: the image checksum is summed by words.
    const Bytes image = pattern(2 * kSector + 0x5000, ch, 4096);
    // In an FLS file a region's data lies at its address minus the load address, so region 2 is
    // read from 0x40000 of the image. With 0xFF in every other 4096 bytes, region 0 holds four
    // such blocks (at 0x1000, 0x3000, 0x5000 and 0x7000) and region 2 holds two.
    const uint32_t used0 = 0x9000, used2 = 0x5000;
    // The sum covers the used bytes of the two used regions. The gap between them is in the file
    // but must not be counted, which is why the header's checksum is set again below.
    const uint16_t sum = xor16(image, 0, used0) ^ xor16(image, 2 * kSector, used2);
    prgfile::File f = program(image, boot_header());
    f.header.set32(off::Checksum, sum);
    f.header.region(0, kBase, kSector, used0).region(1, kBase + kSector, kSector, 0);
    f.header.region(2, kBase + 2 * kSector, kSector, used2);
    p.fill_flash(kBase + used0, 0x100, 0x00);  // outside the regions: must stay
    const auto end = fls(ch, f.write(J.file("f" + std::to_string(ch) + ".fls")));
    expect_done(end);

    EXPECT_EQ(p.read_flash(kBase, used0), slice(image, 0, used0));
    EXPECT_EQ(p.read_flash(kBase + 2 * kSector, used2), slice(image, 2 * kSector, used2));
    // The image's bytes for this gap start at 0x20000, which is block 32 of the pattern and so
    // data rather than 0xFF. Had the job written the unused region, the change would show here.
    EXPECT_EQ(p.read_flash(kBase + kSector, 0x100), Bytes(0x100, 0xFF));
    const auto requests = codes(p);
    // The end pack goes before the first security pack; each used region gets its erase.
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0], 0x805);  // the dynamic EEPROM erase
    // One erase for the dynamic EEPROM and one for each of the two used regions; region 1 with its
    // used length of 0 gets none.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), 0x805), 3);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), 0x204), 1);
    EXPECT_LT(std::find(requests.begin(), requests.end(), 0x205) - requests.begin(),
              std::find(requests.begin(), requests.end(), 0x204) - requests.begin());
    // Without pre-erase the region erases are started, not awaited: only the dynamic EEPROM erase
    // is polled.
    const auto polls = p.requests(0x806).size();
    // With pre-erase the region erases are polled as well, so the count rises above the three
    // polls of the dynamic EEPROM erase.
    if (c.preerase) EXPECT_GT(polls, 3u);
    else EXPECT_EQ(polls, 3u);  // two busy answers and the done one
    // Two sides of one rule: with skipping on, the record shows skips and no write made up of 0xFF
    // alone; with skipping off it is the other way round. The empty check matters because all_of
    // is true for a write without data.
    size_t skipped = 0, ff_only = 0;
    for (const auto& w : p.requests(0x804)) {
      skipped += w.skip;
      if (!w.data.empty() && std::all_of(w.data.begin(), w.data.end(), [](uint8_t b) { return b == 0xFF; }))
        ++ff_only;
    }
    EXPECT_EQ(skipped > 0, c.skipping);
    EXPECT_EQ(ff_only > 0, !c.skipping);
    const auto messages = J.log().texts(ch, DL_STATUS_MESSAGE);
    char ok[64];
    std::snprintf(ok, sizeof ok, "Checksum OK (0x%04X)", sum);
    EXPECT_TRUE(contains(messages, ok));
    EXPECT_TRUE(contains(J.log().texts(ch, DL_STATUS_DETAIL), "Verify OK"));
    EXPECT_EQ(contains(J.log().texts(ch, DL_STATUS_DETAIL), "Use flash pre-erase."), c.preerase);
    ++ch;
  }
}

TEST_F(Jobs, SingleAreaJobsVerifyWithAndWithoutFastChecksum) {
  // No region table: the job's one area folds its checksums as a region does.
  uint8_t ch = 1;
  // Six phones in all: channels 1 to 3 run with the fast checksum and 4 to 6 without it.
  for (bool fast : {true, false}) {
    Engine->HostCapabilities[2] = fast ? 1 : 0;
    const Bytes data = pattern(0x3000, ch);
    {
      SCOPED_TRACE("fls");
      phonesim::Phone& p = booted(ch, com_phone(ch));
      expect_done(fls(ch, program(data, boot_header()).write(J.file("a.fls"))));
      EXPECT_EQ(p.read_flash(kBase, uint32_t(data.size())), data);
      ++ch;
    }
    {
      SCOPED_TRACE("cust");
      phonesim::Phone& p = booted(ch, com_phone(ch));
      prgfile::File f = program(data, boot_header());
      // The target comes from CustStart and not from the load address, so the same data must
      // appear at 0x200000 here.
      f.header.set32(off::CustStart, kBase + 0x200000);
      expect_done(cust(ch, f.write(J.file("a.cust"))));
      EXPECT_EQ(p.read_flash(kBase + 0x200000, uint32_t(data.size())), data);
      ++ch;
    }
    {
      SCOPED_TRACE("dffs");
      phonesim::Phone& p = booted(ch, com_phone(ch));
      prgfile::File f = program(data, boot_header());
      // The data offset moves the source and the target alike: bytes 0x100 to 0x20FF of the file's
      // data go to 0xA0100100 onwards. The length counts from the offset.
      f.header.set32(off::DffsStart, kBase + 0x100000).set32(off::DffsDataOffset, 0x100).set32(off::DffsLength, 0x2000);
      expect_done(dffs(ch, f.write(J.file("a.dffs")), 3));
      EXPECT_EQ(p.read_flash(kBase + 0x100100, 0x2000), slice(data, 0x100, 0x2000));
      ++ch;
    }
  }
}

TEST_F(Jobs, WholeAreaEraseWaitsForEachAreaAfterItsData) {
  // With this switch a region's erase covers its area length and not just the sectors its data
  // needs. Region 0 shows the difference: its area is two sectors and its data 0x3000 bytes of the
  // first.
  Engine->ForceWholeAreaErase = 1;
  phonesim::Phone& p = booted(1, com_phone(1));
  const Bytes image = pattern(2 * kSector + 0x3000, 11);
  prgfile::File f = program(image, boot_header());
  f.header.set32(off::Checksum, xor16(image, 0, 0x3000) ^ xor16(image, 2 * kSector, 0x3000));
  f.header.region(0, kBase, 2 * kSector, 0x3000).region(1, kBase + 2 * kSector, kSector, 0x3000);
  // Zeros are put where erased flash is expected, since blank flash would read as 0xFF even if no
  // erase had reached it.
  p.fill_flash(kBase + kSector, 2 * kSector, 0x00);  // the rest of region 0's area and region 1
  expect_done(fls(1, f.write(J.file("w.fls"))));
  EXPECT_EQ(p.read_flash(kBase, 0x3000), slice(image, 0, 0x3000));
  EXPECT_EQ(p.read_flash(kBase + kSector, kSector), Bytes(kSector, 0xFF));
  EXPECT_EQ(p.read_flash(kBase + 2 * kSector, 0x3000), slice(image, 2 * kSector, 0x3000));
  // Each region's erase covers its whole area and is polled after its writes.
  const auto erases = p.requests(0x805);
  ASSERT_EQ(erases.size(), 3u);
  // The request holds the first and the last word address, low byte first: 0xA0000000 and
  // 0xA003FFFE, which is the start plus the area of 0x40000 less 2.
  EXPECT_EQ(erases[1].data, (Bytes{0x00, 0x00, 0x00, 0xA0, 0xFE, 0xFF, 0x03, 0xA0}));
  const auto requests = codes(p);
  // The search runs backwards, so one step back on the reverse iterator is the request sent right
  // after the last write. That must be a poll of the erase.
  const auto last_write = std::find(requests.rbegin(), requests.rend(), 0x804);
  EXPECT_EQ(*(last_write - 1), 0x806);
}

TEST_F(Jobs, TheEblEightRuleFoldsTheEndAnswerIntoTheChecksum) {
  // A 0xCC boot of a chipset 8 image without the fast checksum: a loader 8.3 or later adds its end
  // answer's first word (01 00) to the region checksum; an earlier one does not.
  Engine->HostCapabilities[2] = 0;
  struct Case {
    uint32_t minor;
    bool passes;
  } cases[] = {{3, true}, {2, false}};
  uint8_t ch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minor);
    phonesim::PhoneConfig config = com_phone(ch);
    config.boot_mode = 0xCC;
    config.ebl_major = 8;
    config.ebl_minor = c.minor;
    booted(ch, config);
    const Bytes data = pattern(0x1000, ch);
    prgfile::File f = program(data, boot_header());
    // The header asks for the data's checksum with 0x0001 folded in. With loader 8.3 the end
    // answer's word 01 00 supplies that 0x0001 and the sums agree. With 8.2 the job is left with
    // the plain sum and must report the difference.
    f.header.set32(off::ChipsetId, 8).set32(off::Checksum, xor16(data) ^ 0x0001);
    const auto end = fls(ch, f.write(J.file("e8.fls")));
    if (c.passes) {
      expect_done(end);
    } else {
      char text[64];
      std::snprintf(text, sizeof text, "Expected checksum %04X got %04X", xor16(data) ^ 1, xor16(data));
      EXPECT_EQ(end.text, text);
    }
    ++ch;
  }
}

TEST_F(Jobs, SecureLoaderIsLeftOutAndTheFlashBeforeTheMainImageStays) {
  // The main image starts a sector on, so that erasing its sectors leaves the loader's alone.
  const MemoryMap map{kBase, kBase + kSector};
  phonesim::Phone& p = booted(1, com_phone(1), boot_header(map));
  const Bytes image = pattern(kSector + 0x8000, 7);
  prgfile::File f = program(image, boot_header(map));
  // The checksum without the loader covers what is really sent, the 0x8000 bytes from one sector
  // into the image.
  f.header.set32(off::SecureLoader, 1).set32(off::ChecksumNoSecLoader, xor16(image, kSector, 0x8000));
  f.header.set32(off::Checksum, 0x1234);  // the whole image's checksum would not match
  // The region still starts at the load address and its used length still includes the loader's
  // sector. The job has to cut that part off itself.
  f.header.region(0, kBase, 2 * kSector, kSector + 0x8000);
  // 0x5A is neither erased flash nor the image's data, so an erase of the loader's sector would
  // show as well as a write to it.
  p.fill_flash(kBase, kSector, 0x5A);
  expect_done(fls(1, f.write(J.file("s.fls"))));
  EXPECT_EQ(p.read_flash(kBase, kSector), Bytes(kSector, 0x5A));
  EXPECT_EQ(p.read_flash(kBase + kSector, 0x8000), slice(image, kSector, 0x8000));
  EXPECT_TRUE(contains(J.log().texts(1, DL_STATUS_DETAIL), "Skip secure loader"));
  // The first address set is 0xA0020000, the main image, and not the region's own start.
  EXPECT_EQ(p.requests(0x802).at(0).data, (Bytes{0x00, 0x00, 0x02, 0xA0}));
}

TEST_F(Jobs, SecureLoaderOutsideTheRegionFailsTheJob) {
  // The part to skip is the main image address less the load address, and it must be smaller than
  // both the used length and the area. The second case skips 0x10000 of 0x10000 bytes and leaves
  // nothing; the third skips 0x8000, which fits the data but not the area of 0x4000.
  struct Case {
    uint32_t main;  // offset of MainImageAddress from the load address (wraps below it)
    uint32_t used, area;
  } cases[] = {
      {uint32_t(-0x1000), 0x10000, 0x20000},  // before the load address
      {0x10000, 0x10000, 0x20000},            // at the end of the data
      {0x8000, 0x10000, 0x4000},              // a skip longer than the area
  };
  uint8_t ch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(ch));
    // The load address is raised by 0x10000 so that a main image below it is still an address in
    // the flash. In the first case the addition wraps: 0xA0010000 plus 0xFFFFF000 gives
    // 0xA000F000.
    const MemoryMap map{kBase + 0x10000, kBase + 0x10000 + c.main};
    phonesim::Phone& p = booted(ch, com_phone(ch), boot_header(map));
    prgfile::File f = program(pattern(c.used, ch), boot_header(map));
    f.header.set32(off::SecureLoader, 1).region(0, kBase + 0x10000, c.area, c.used);
    const auto end = fls(ch, f.write(J.file("s.fls")));
    EXPECT_EQ(end.code, DL_STATUS_FAILED);
    EXPECT_EQ(end.text, "Address is less than the current loadmap address.");
    EXPECT_TRUE(p.requests(0x804).empty());
    ++ch;
  }
}

TEST_F(Jobs, FlsEraseModesEraseTheDynamicEepromArea) {
  // Modes 0 and 2 both erase the area when it has a length. Lengths of 0 and 1 hold no whole word,
  // so there is nothing to erase and the job must still finish.
  struct Case {
    uint8_t mode;
    uint32_t dyn_length;
    bool erased;
  } cases[] = {{0, kDynEepLength, true}, {2, kDynEepLength, true}, {0, 0, false}, {0, 1, false}};
  uint8_t ch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(ch));
    Engine->EraseMode = c.mode;
    prgfile::Header boot = boot_header();
    // Set on the boot header because program() copies the map from it; the boot and the file then
    // carry the same length.
    boot.set32(off::DynEepLength, c.dyn_length);
    phonesim::Phone& p = booted(ch, com_phone(ch), boot);
    p.fill_flash(kDynEepStart, kDynEepLength, 0x00);
    const Bytes data = pattern(0x1000, ch);
    expect_done(fls(ch, program(data, boot).write(J.file("e.fls"))));
    EXPECT_EQ(p.read_flash(kDynEepStart, kDynEepLength), Bytes(kDynEepLength, c.erased ? 0xFF : 0x00));
    // A range shorter than a word is never sent: (start, start - 2) would read as a huge erase.
    for (const auto& e : p.requests(0x805)) {
      // The request is two little-endian addresses. The top byte is widened before the shift so
      // that 0xA0 does not run into the sign bit of an int. With a length of 1 the last word would
      // be 0xA03C0000 + 1 - 2 = 0xA03BFFFF, below the start, and this check would catch it.
      const uint32_t from = e.data[0] | e.data[1] << 8 | e.data[2] << 16 | uint32_t(e.data[3]) << 24;
      const uint32_t to = e.data[4] | e.data[5] << 8 | e.data[6] << 16 | uint32_t(e.data[7]) << 24;
      EXPECT_LE(from, to);
    }
    EXPECT_EQ(p.read_flash(kBase, 0x1000), data);
    ++ch;
  }
}

// ---- EEPROM --------------------------------------------------------------------------------------

TEST_F(Jobs, EepromAreaIsTheFileWithTheStartupWordOfItsMode) {
  uint8_t ch = 1;
  for (uint8_t test_mode : {0, 1}) {
    for (bool fast : {true, false}) {
      SCOPED_TRACE(int(ch));
      Engine->HostCapabilities[2] = fast ? 1 : 0;
      phonesim::Phone& p = booted(ch, com_phone(ch));
      Bytes area = pattern(kEepLength, ch);
      prgfile::File f = program(area, boot_header());
      f.header.set32(off::LoadAddress, kEepStart);
      f.header.copy_area(boot_header(), off::MemoryMap, prgfile::MEMORY_MAP_SIZE);
      expect_done(eep(ch, f.write(J.file("e.eep")), test_mode));
      // The word is stored low byte first, so 0xA55A reads in flash as 5A A5.
      const uint16_t word = test_mode ? 0x5AA5 : 0xA55A;
      // The expected area is patched after the file has been written. The file therefore holds the
      // plain pattern, and the word in flash can only have come from the job.
      area[0x10] = uint8_t(word);
      area[0x11] = uint8_t(word >> 8);
      EXPECT_EQ(p.read_flash(kEepStart, kEepLength), area);
      ++ch;
    }
  }
}

TEST_F(Jobs, EepromRegionsSendTheirOwnBytes) {
  // An area of two sectors, a region in each; the start-up word lies in the first.
  prgfile::Header boot = boot_header();
  // Two sectors from 0xA0380000 end at 0xA03C0000, just where the dynamic EEPROM starts, so this
  // longer area still overlaps nothing.
  boot.set32(off::EepLength, 2 * kSector);
  phonesim::Phone& p = booted(1, com_phone(1), boot);
  Bytes area = pattern(2 * kSector, 3);
  prgfile::File f = program(area, boot);
  // Only the bytes the two regions send count, as they stand in the file and before the start-up
  // word is put in.
  f.header.set32(off::Checksum, xor16(area, 0, 0x800) ^ xor16(area, kSector, 0x800));
  f.header.region(0, kEepStart, 0x800, 0x800).region(1, kEepStart + kSector, 0x800, 0x800);
  expect_done(eep(1, f.write(J.file("r.eep"))));
  area[0x10] = 0x5A;
  area[0x11] = 0xA5;
  EXPECT_EQ(p.read_flash(kEepStart, 0x800), slice(area, 0, 0x800));
  EXPECT_EQ(p.read_flash(kEepStart + kSector, 0x800), slice(area, kSector, 0x800));
  // The file has data for these bytes too, but they belong to no region and must stay erased.
  EXPECT_EQ(p.read_flash(kEepStart + 0x800, 0x800), Bytes(0x800, 0xFF));
}

TEST_F(Jobs, EepromJobsOutsideTheirAreaOrWithAShortFileFail) {
  // Each case breaks one rule. The start-up word is two bytes, so at the area's last byte its
  // second byte falls outside. 0x40002 is one word more than the two-sector area that works above.
  // The region begins at 0x1F00 and is 0x200 long, which ends at 0x2100 in an area of 0x2000. The
  // last file holds 0x100 of its 0x2000 bytes.
  struct Case {
    const char* name;
    std::function<void(prgfile::Header&)> map;  // the memory map of the boot header and the file
    std::function<void(prgfile::File&)> file;
    const char* text;
  } cases[] = {
      {"startup word outside", [](prgfile::Header& h) { h.set32(off::StartupModeAddr, kEepStart + kEepLength - 1); },
       [](prgfile::File&) {}, "Address for startup mode (Test/Normal mode) outside eeprom memory address range"},
      {"area too long", [](prgfile::Header& h) { h.set32(off::EepLength, 0x40002); }, [](prgfile::File&) {},
       "Not enough memory to read eeprom file."},
      {"region outside the area", [](prgfile::Header&) {},
       [](prgfile::File& f) { f.header.region(0, kEepStart + kEepLength - 0x100, 0x200, 0x200); },
       "Not enough memory to read eeprom file."},
      {"short file", [](prgfile::Header&) {}, [](prgfile::File& f) { f.truncate(prgfile::HEADER_SIZE + 0x100); },
       "File Error: {file}: end of file"},
  };
  uint8_t ch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prgfile::Header boot = boot_header();
    // The map is changed before the boot and before program(), so both the phone's side and the
    // file see it. The change to the file comes after program().
    c.map(boot);
    phonesim::Phone& p = booted(ch, com_phone(ch), boot);
    prgfile::File f = program(pattern(kEepLength, ch), boot);
    c.file(f);
    const std::string name = f.write(J.file("bad.eep"));
    const auto end = eep(ch, name);
    EXPECT_EQ(end.code, DL_STATUS_FAILED);
    std::string expected = c.text;
    // The file's path is known only at run time, so it takes the place of the six characters of
    // {file}.
    if (expected.find("{file}") != std::string::npos) expected.replace(expected.find("{file}"), 6, name);
    EXPECT_EQ(end.text, expected);
    // The fault must be found before any data goes out, so that a bad image never reaches the
    // flash.
    EXPECT_TRUE(p.requests(0x804).empty());
    ++ch;
  }
}

// ---- DFFS and DFAT -------------------------------------------------------------------------------

TEST_F(Jobs, DffsPartsSendTheirRegionsDynamicFirstEachWithItsVerify) {
  // Part 3 runs with both checksum paths; parts 1 and 2 check that the regions of the other kind
  // stay untouched.
  struct Case {
    uint8_t part;
    bool fast;
    bool statics, dynamic;  // which regions land
  } cases[] = {
      {3, true, true, true}, {3, false, true, true}, {1, true, true, false}, {2, false, false, true},
  };
  uint8_t ch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(ch));
    Engine->HostCapabilities[2] = c.fast ? 1 : 0;
    phonesim::Phone& p = booted(ch, com_phone(ch));
    const Bytes data = pattern(0x6000, ch);
    prgfile::File f = program(data, boot_header(), 0x80000000u | 0x20000000u | 1000u);
    // File positions: each used region after the areas of the used regions before it.
    f.header.region(0, kBase + 0x100000, 0x2000, 0x1800)          // static
        .region(1, kBase + 0x140000, 0x2000, 0x2000, 0x10)        // dynamic
        .region(2, kBase + 0x180000, 0x1000, 0, 0x10)             // unused
        .region(3, kBase + 0x1C0000, 0x2000, 0x1000);             // static
    expect_done(dffs(ch, f.write(J.file("p.dffs")), c.part));
    const auto erased = [](uint32_t n) { return Bytes(n, 0xFF); };
    EXPECT_EQ(p.read_flash(kBase + 0x100000, 0x1800), c.statics ? slice(data, 0, 0x1800) : erased(0x1800));
    EXPECT_EQ(p.read_flash(kBase + 0x140000, 0x2000), c.dynamic ? slice(data, 0x2000, 0x2000) : erased(0x2000));
    EXPECT_EQ(p.read_flash(kBase + 0x1C0000, 0x1000), c.statics ? slice(data, 0x4000, 0x1000) : erased(0x1000));
    const auto details = J.log().texts(ch, DL_STATUS_DETAIL);
    const auto dynamic = std::find(details.begin(), details.end(), "Dynamic part");
    const auto statics = std::find(details.begin(), details.end(), "Static part");
    EXPECT_EQ(dynamic != details.end(), c.dynamic);
    EXPECT_EQ(statics != details.end(), c.statics);
    if (c.dynamic && c.statics) {
      // Both iterators point into the same vector, so the comparison tells which line was logged
      // first.
      EXPECT_LT(dynamic, statics);
      // The dynamic region is written first.
      EXPECT_EQ(p.requests(0x802).at(0).data, (Bytes{0x00, 0x00, 0x14, 0xA0}));
    }
    const size_t parts = (c.dynamic ? 1 : 0) + (c.statics ? 1 : 0);
    EXPECT_EQ(size_t(std::count(details.begin(), details.end(), "Verify OK")), parts);
    EXPECT_EQ(p.requests(0x204).size(), parts);
    // A part sends two end packs, one ahead of its security pack and one after its data, so a job
    // with both parts sends four.
    EXPECT_EQ(p.requests(0x205).size(), 2 * parts);
    ++ch;
  }
}

TEST_F(Jobs, NandTargetsSendTheirSecurityPackWithTheDynamicEepromAndEraseNoRegion) {
  // Mode 0 erases the dynamic EEPROM, 0xA03C0000 to 0xA03DFFFE. Mode 1 sends the full address
  // range, 0 to 0xFFFFFFFF, in its place.
  struct Case {
    uint8_t erase_mode;
    Bytes first_erase;  // the range of the one erase sent
  } cases[] = {
      {0, {0x00, 0x00, 0x3C, 0xA0, 0xFE, 0xFF, 0x3D, 0xA0}},
      {1, {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  uint8_t ch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(ch));
    Engine->EraseMode = c.erase_mode;
    phonesim::PhoneConfig config = com_phone(ch);
    // The simulated phone, the boot header and the file must agree that the flash is NAND, so the
    // setting appears three times.
    config.nand = true;
    const prgfile::Header boot = boot_header({}, 1);
    phonesim::Phone& p = booted(ch, config, boot);
    p.fill_flash(kBase, 0x2000, 0x00);
    const Bytes data = pattern(0x2000, ch);
    prgfile::File f = program(data, boot);
    f.header.region(0, kBase, kSector, 0x2000).set32(off::NandFlash, 1);
    expect_done(fls(ch, f.write(J.file("n.fls"))));
    EXPECT_EQ(p.read_flash(kBase, 0x2000), data);
    const auto erases = p.requests(0x805);
    ASSERT_EQ(erases.size(), 1u);  // no region is erased on NAND
    EXPECT_EQ(erases[0].data, c.first_erase);
    const auto packs = p.sec_packs();
    ASSERT_EQ(packs.size(), 2u);
    // The first pack holds the dynamic EEPROM as its region 0; the second is the file's own.
    const Bytes region0(packs[0].begin() + 1920, packs[0].begin() + 1936);
    EXPECT_EQ(region0, (Bytes{0x00, 0x00, 0x3C, 0xA0, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(packs[1].begin() + 1920, packs[1].begin() + 1936),
              (Bytes{0x00, 0x00, 0x00, 0xA0, 0x00, 0x00, 0x02, 0x00, 0x00, 0x20, 0x00, 0x00, 0, 0, 0, 0}));
    ++ch;
  }
}

TEST_F(Jobs, ADfatImageIsWrittenWholeInOnePass) {
  phonesim::Phone& p = booted(1, com_phone(1));
  const Bytes data = pattern(0x5000, 9);
  prgfile::File f = program(data, boot_header());
  // The regions follow each other in the file, so region 1 is read from 0x3000. One is static and
  // one dynamic, yet they share one security pack and one verify.
  f.header.region(0, kBase + 0x100000, 0x3000, 0x3000).region(1, kBase + 0x200000, 0x2000, 0x2000, 0x10);
  expect_done(dffs(1, f.write(J.file("i.dfat")), 4));
  EXPECT_EQ(p.read_flash(kBase + 0x100000, 0x3000), slice(data, 0, 0x3000));
  EXPECT_EQ(p.read_flash(kBase + 0x200000, 0x2000), slice(data, 0x3000, 0x2000));
  EXPECT_EQ(p.requests(0x204).size(), 1u);
  const auto details = J.log().texts(1, DL_STATUS_DETAIL);
  EXPECT_EQ(std::count(details.begin(), details.end(), "Verify OK"), 1);
  EXPECT_TRUE(contains(details, "Dynamic and static part"));

  // Without a region table: the set-up's one area.
  phonesim::Phone& q = booted(2, com_phone(2));
  prgfile::File g = program(data, boot_header());
  g.header.set32(off::DffsStart, kBase + 0x300000).set32(off::DffsLength, 0x5000);
  expect_done(dffs(2, g.write(J.file("j.dfat")), 4));
  EXPECT_EQ(q.read_flash(kBase + 0x300000, 0x5000), data);
}

// ---- Customization, raw images, upload and erase -------------------------------------------------

TEST_F(Jobs, RawImagesLandFromTheirOffsetAndAreReadBack) {
  phonesim::Phone& p = booted(1, com_phone(1));
  const Bytes raw = pattern(0x6000, 4, 2048);
  {
    // The inner block closes the stream, so the bytes are on disk before the job opens the file.
    std::ofstream out(J.file("raw.bin"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
  }
  // Length 0: the rest of the file from the offset.
  expect_done(binary(1, kBase + 0x300000, 0, 0x1000, J.file("raw.bin")));
  // The file has 0x6000 bytes, so from offset 0x1000 there are 0x5000 left to send.
  EXPECT_EQ(p.read_flash(kBase + 0x300000, 0x5000), slice(raw, 0x1000, 0x5000));
  // A header file gives the job its header; the image is still the raw file.
  prgfile::File header = program({}, boot_header());
  const std::string header_name = header.write(J.file("raw.hdr"));
  expect_done(binary(1, kBase + 0x340000, 0x800, 0, J.file("raw.bin"), header_name.c_str()));
  EXPECT_EQ(p.read_flash(kBase + 0x340000, 0x800), slice(raw, 0, 0x800));
  // Read back into a file.
  expect_done(upload(1, kBase + 0x300000, 0x5000, J.file("back.bin")));
  // The three jobs run one after the other on a single boot, so this also shows that a finished
  // job leaves the channel ready for the next.
  EXPECT_EQ(read_file(J.file("back.bin")), slice(raw, 0x1000, 0x5000));
  EXPECT_TRUE(contains(J.log().texts(1, DL_STATUS_DETAIL), "Upload OK"));
}

TEST_F(Jobs, UploadOfFiveThousandBytesEqualsTheFlashAtEitherPacketSize) {
  uint8_t ch = 1;
  for (uint8_t units : {4, 8}) {
    SCOPED_TRACE(int(units));
    phonesim::PhoneConfig c = com_phone(ch);
    c.capabilities = {1, units, 1, 0, 0, 1, 0, 0, 0};
    phonesim::Phone& p = booted(ch, c);
    const Bytes data = pattern(5000, ch);
    p.write_flash(kBase + 0x1000, data);
    const std::string out = J.file("up" + std::to_string(ch) + ".bin");
    expect_done(upload(ch, kBase + 0x1000, 5000, out));
    EXPECT_EQ(read_file(out), data);
    const auto reads = p.requests(0x803);
    ASSERT_EQ(reads.size(), units == 4 ? 3u : 2u);
    // Each read asks for a packet, what the transfer layer takes from each answer, the last only
    // for the rest.
    const uint16_t count = uint16_t(reads[0].data[0] | reads[0].data[1] << 8);
    EXPECT_EQ(count, units * 512u);
    const uint16_t last = uint16_t(reads.back().data[0] | reads.back().data[1] << 8);
    EXPECT_EQ(last, 5000u % (units * 512u));
    ++ch;
  }
}

TEST_F(Jobs, EraseLeavesErasedSectorsAndComparesNoChecksum) {
  Engine->ForcePreErase = 0;  // an erase always waits for its erases
  phonesim::Phone& p = booted(1, com_phone(1));
  // The sectors on both sides of the erased range are filled too, so an erase that reaches too far
  // on either side shows.
  p.fill_flash(kBase, 0x400000, 0x00);
  const auto end = erase(1, kBase + kSector, 2 * kSector);
  expect_done(end);
  EXPECT_EQ(p.read_flash(kBase + kSector, 2 * kSector), Bytes(2 * kSector, 0xFF));
  EXPECT_EQ(p.read_flash(kBase, kSector), Bytes(kSector, 0x00));
  EXPECT_EQ(p.read_flash(kBase + 3 * kSector, kSector), Bytes(kSector, 0x00));
  const auto requests = codes(p);
  // An erase begins with an end pack and then sends neither an address nor data.
  EXPECT_EQ(requests.front(), 0x205);
  EXPECT_TRUE(p.requests(0x804).empty());
  EXPECT_TRUE(p.requests(0x802).empty());
  EXPECT_GE(p.requests(0x806).size(), 3u);
  const auto progress = J.log().texts(1, DL_STATUS_PROGRESS);
  EXPECT_FALSE(progress.empty());
  // The next job's first progress is its own, not hidden behind the last job's figure.
  J.log().clear();
  expect_done(erase(1, kBase + kSector, 2 * kSector));
  // The same erase must report the same list of figures from the first one on. A figure kept from
  // the job before would drop or change the early entries.
  EXPECT_EQ(J.log().texts(1, DL_STATUS_PROGRESS), progress);
}

// ---- Verify --------------------------------------------------------------------------------------

TEST_F(Jobs, SplitIdOfThePhoneAgainstTheFile) {
  // A phone word of 0 or 0xFFFFFFFF counts as no ID at all: the download goes ahead, but without
  // the line that says the check passed. Only an ID that is present and different stops the job.
  struct Case {
    uint32_t phone;
    const char* failure;
  } cases[] = {
      {0, nullptr}, {0xFFFFFFFFu, nullptr}, {0x12345678, nullptr},
      {0x12345679, "File split-ID 12345678 does not match target 12345679"},
  };
  uint8_t ch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(ch));
    phonesim::Phone& p = booted(ch, com_phone(ch));
    // Written after the boot and before the job, low byte first, at the address the shared memory
    // map names.
    p.write_flash(kSwVersionAddr, {uint8_t(c.phone), uint8_t(c.phone >> 8), uint8_t(c.phone >> 16),
                                   uint8_t(c.phone >> 24)});
    const Bytes data = pattern(0x800, ch);
    prgfile::File f = program(data, boot_header(), 0x80000000u | 0x40000000u | 1000u);
    f.header.set32(off::SwVersionData, 0x12345678).set32(off::CustStart, kBase + 0x200000);
    const auto end = cust(ch, f.write(J.file("id.cust")));
    if (c.failure) {
      EXPECT_EQ(end.code, DL_STATUS_FAILED);
      EXPECT_EQ(end.text, c.failure);
      // The IDs are compared before any data is sent, so the phone keeps what it had.
      EXPECT_TRUE(p.requests(0x804).empty());
    } else {
      expect_done(end);
      EXPECT_EQ(p.read_flash(kBase + 0x200000, 0x800), data);
      EXPECT_EQ(contains(J.log().texts(ch, DL_STATUS_DETAIL), "Split ID check PASS"), c.phone == 0x12345678);
    }
    ++ch;
  }
}

TEST_F(Jobs, EachChecksumPathFailsWhenThePhoneStoredAByteWrong) {
  // The loader's end checksum (fast) or its write answers (not fast), against the header's checksum
  // (FLS) or the host's sum (DFFS); each passes on a good download elsewhere.
  struct Case {
    bool fast;
    bool host;
  } cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
  uint8_t ch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(ch));
    Engine->HostCapabilities[2] = c.fast ? 1 : 0;
    phonesim::Phone& p = booted(ch, com_phone(ch));
    const Bytes data = pattern(0x3000, ch);
    prgfile::File f = program(data, boot_header());
    // The DFFS fields lie in the memory map, which an FLS file shares with the boot.
    const uint32_t at = c.host ? kBase + 0x100000 : kBase;
    if (c.host) f.header.set32(off::DffsStart, at).set32(off::DffsLength, 0x3000);
    const std::string name = f.write(J.file(c.host ? "c.dffs" : "c.fls"));
    // The address is odd, so the wrong byte is the high half of its word and the change of 0x10
    // becomes 0x1000 in the sum. That is the difference the expected text below is built with.
    p.inject(Fault::store_wrong(at + 0x1001, 0x10));
    const auto end = c.host ? dffs(ch, name, 3) : fls(ch, name);
    EXPECT_EQ(end.code, DL_STATUS_FAILED);
    char text[64];
    const uint16_t sum = xor16(data);
    std::snprintf(text, sizeof text, "Expected checksum %04X got %04X", sum, sum ^ 0x1000);
    EXPECT_EQ(end.text, text);
    ++ch;
  }
}

TEST_F(Jobs, TheEndAnswersOfTheLoaderDecideTheVerify) {
  struct Case {
    FaultAction action;
    const char* text;
  } cases[] = {
      {FaultAction::BadCompletion, "Could not verify downloaded image."},
      {FaultAction::BadDataChecksum, "Expected checksum %04X got %04X"},
  };
  uint8_t ch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(ch));
    phonesim::Phone& p = booted(ch, com_phone(ch));
    const Bytes data = pattern(0x1000, ch);
    // The first end pack goes before the security pack; the second one ends the job.
    p.inject(Fault::request(0x205, c.action, 2));
    const auto end = fls(ch, program(data, boot_header()).write(J.file("v.fls")));
    EXPECT_EQ(end.code, DL_STATUS_FAILED);
    char text[64];
    // The first text has no conversions, and snprintf evaluates and ignores arguments left over,
    // so one call serves both cases. In the second case the sum the loader reports is off by 1.
    std::snprintf(text, sizeof text, c.text, xor16(data), xor16(data) ^ 1);
    EXPECT_EQ(end.text, text);
    ++ch;
  }
}

TEST_F(Jobs, EraseAcrossTheSixtyFourMebibyteSplit) {
  phonesim::PhoneConfig c = com_phone(1);
  // 1024 sectors of 0x20000 bytes. The boot header below is given the same 0x8000000, since the
  // job's side learns the size from there.
  c.devices[0].sections = {phonesim::FlashSection{1024, kSector}};  // 128 MiB
  prgfile::Header boot = boot_header();
  boot.set32(off::FlashLength, 0x8000000).set32(off::FlashSize, 0x8000000);
  phonesim::Phone& p = booted(1, c, boot);
  // The range runs from 0xA0020000 to 0xA4060000 and so crosses 0xA4000000, 64 MiB above the base.
  // It needs two erase requests.
  const uint32_t start = kBase + kSector, length = 0x4000000 + 2 * kSector;
  // The three sectors from here lie on both sides of the 64 MiB mark. A gap or an off-by-one where
  // the two requests meet would leave zeros in one of them. The first sector and the one after the
  // end are filled to show an erase that goes too far.
  const uint32_t near_split = kBase + 0x4000000 - kSector;
  for (uint32_t a : {kBase, near_split, near_split + kSector, near_split + 2 * kSector, start + length})
    p.fill_flash(a, kSector, 0x00);
  expect_done(erase(1, start, length));
  EXPECT_EQ(p.requests(0x805).size(), 2u);
  EXPECT_EQ(p.read_flash(kBase, kSector), Bytes(kSector, 0x00));
  EXPECT_EQ(p.read_flash(near_split, 3 * kSector), Bytes(3 * kSector, 0xFF));
  EXPECT_EQ(p.read_flash(start + length, kSector), Bytes(kSector, 0x00));
}

// ---- Lengths of 0 ----------------------------------------------------------------------------------

TEST_F(Jobs, EveryJobKindEndsWithLengthsOfZero) {
  // The jobs run on one phone and its requests are not cleared in between, so the counts further
  // down are totals over the jobs before them.
  phonesim::Phone& p = booted(1, com_phone(1));
  // An FLS set-up reads the words after DataOffset: the file holds them, its image has no bytes.
  prgfile::File empty = program({}, boot_header());
  empty.place(prgfile::HEADER_SIZE, Bytes(8, 0));
  expect_done(fls(1, empty.write(J.file("z.fls"))));
  prgfile::File other = program({}, boot_header());
  other.header.set32(off::CustStart, kBase + 0x200000).set32(off::DffsStart, kBase + 0x100000);
  expect_done(cust(1, other.write(J.file("z.cust"))));
  expect_done(dffs(1, other.write(J.file("z.dffs")), 3));
  // The old contents must be gone afterwards: an upload of no bytes still leaves a new, empty
  // file.
  enginetest::write_file(J.file("z.bin"), "previous contents");
  expect_done(upload(1, kBase, 0, J.file("z.bin")));
  EXPECT_TRUE(read_file(J.file("z.bin")).empty());
  uint8_t file_data[4] = {}, target[4] = {};
  expect_done(run(1, [&](char* s) {
    // The temporary path lives until the end of the full expression, which covers the set-up call
    // that reads it.
    return dl_setup_sw_version_read(1, empty.write(J.file("z.v")).c_str(), file_data, target, 0, DL_MODE_CALLBACK,
                                    s);
  }));
  EXPECT_TRUE(p.requests(0x803).empty());
  EXPECT_TRUE(p.requests(0x804).empty());
  // Only the dynamic EEPROM erase of the FLS job: no area of no bytes is erased.
  EXPECT_EQ(p.requests(0x805).size(), 1u);
  // An EEPROM image of no bytes has no room for its start-up word.
  prgfile::Header boot = boot_header();
  // The length belongs to the memory map, so the phone is booted again with it before the EEPROM
  // file is built from the same header.
  boot.set32(off::EepLength, 0);
  boot_again(1, boot);
  prgfile::File eep0 = program({}, boot);
  const auto end = eep(1, eep0.write(J.file("z.eep")));
  EXPECT_EQ(end.code, DL_STATUS_FAILED);
  EXPECT_EQ(end.text, "Address for startup mode (Test/Normal mode) outside eeprom memory address range");
  // The update reads nothing and goes on to the merge.
  const auto update = run(1, [&](char* s) {
    return dl_setup_update_eeprom(1, J.file("x_delta5.dep").c_str(), "P", J.file("z.eep").c_str(), DL_MODE_CALLBACK,
                                  s);
  });
  EXPECT_EQ(update.code, DL_STATUS_FAILED);
  EXPECT_TRUE(p.requests(0x803).empty());
}

// ---- Failures ------------------------------------------------------------------------------------

TEST_F(Jobs, FailuresEndTheJobAndTheChannelFlashesAgain) {
  Engine->AnswerTimeout = 1000;
  const Bytes data = pattern(0x6000, 5);
  enum class Then { Nothing, Remove, Shrink, HangUp };
  struct Case {
    const char* name;
    Then then;             // done to the file or the phone once the job has sent its address
    uint32_t load;         // where the image goes
    const char* text;      // the failure's text, or its start
  } cases[] = {
      {"write outside the flash", Then::Nothing, kBase + 0x3FF000, "Error in EBL target"},
      {"file vanishes", Then::Remove, kBase, "File {file} not found."},
      {"file shrinks", Then::Shrink, kBase, "File Read Error: {file}: end of file"},
      {"hang-up", Then::HangUp, kBase, "WIN32 Comport error "},
  };
  uint8_t ch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    phonesim::Phone& p = booted(ch, com_phone(ch));
    const MemoryMap map{c.load, c.load};
    boot_again(ch, boot_header(map));
    const std::string file = program(data, boot_header(map)).write(J.file("f.fls"));
    Fault delay = Fault::request(0x802, FaultAction::Delay);
    delay.delay_ms = 300;
    if (c.then == Then::Remove || c.then == Then::Shrink) p.inject(delay);
    // The hang-up must find the answer's receive waiting, however late this thread runs: the phone
    // never answers, and the answer's time-out is out of reach.
    if (c.then == Then::HangUp) {
      p.inject(Fault::request(0x802, FaultAction::Silence));
      Engine->AnswerTimeout = 60000;
    }
    const size_t before = J.log().ends(ch).size();
    ASSERT_EQ(start([&](char* s) { return dl_setup_download_fls(ch, file.c_str(), DL_MODE_CALLBACK, s); }),
              JOB_STARTED);
    ASSERT_TRUE(J.sim().wait_for([&] { return !p.requests(0x802).empty(); }, 10000));
    if (c.then == Then::Remove) std::remove(file.c_str());
    if (c.then == Then::Shrink) {
      ASSERT_EQ(truncate(file.c_str(), prgfile::HEADER_SIZE + 0x100), 0);
    }
    if (c.then == Then::HangUp) {
      // A hang-up found as the receive starts fails it as a reception error; one found while it
      // waits for bytes is the port's error.
      ASSERT_TRUE(enginetest::wait_until([&] {
        LoopLock lock(Engine->LoopMutex);
        const PacketChannel* pc = pkt_find(ch);
        return pc != nullptr && pc->state == PKT_STATE_HEADER;
      }));
      p.hang_up();
    }
    ASSERT_TRUE(J.wait_end(ch, before));
    Engine->AnswerTimeout = 1000;
    const auto end = J.log().ends(ch).back();
    EXPECT_EQ(end.code, DL_STATUS_FAILED);
    std::string expected = c.text;
    if (expected.find("{file}") != std::string::npos) expected.replace(expected.find("{file}"), 6, file);
    if (c.then == Then::HangUp) EXPECT_EQ(end.text.rfind(expected, 0), 0u) << end.text;
    else EXPECT_EQ(end.text, expected);
    EXPECT_EQ(J.state(ch), DS_IDLE);
    p.clear_faults();
    if (c.then == Then::HangUp) {
      // A COM channel is closed and opened again before its next boot.
      char status[400];
      {
        LoopLock lock(Engine->LoopMutex);
        ASSERT_EQ(dl_close_channel(ch, status), JOB_STARTED) << status;
      }
      p.plug();
      J.open_com(ch);
    }
    J.log().clear();
    boot_again(ch);
    expect_done(fls(ch, program(data, boot_header()).write(J.file("g.fls"))));
    EXPECT_EQ(p.read_flash(kBase, uint32_t(data.size())), data);
    ++ch;
  }
}

TEST_F(Jobs, ALoaderErrorAnswerIsReportedAsMessages) {
  phonesim::Phone& p = booted(1, com_phone(1));
  Fault f = Fault::request(0x804, FaultAction::ErrorReport, 1);
  f.bytes = phonesim::error_report(1, 100, 3, {3, 0, 0, 0});
  p.inject(f);
  const auto end = fls(1, program(pattern(0x1000, 1), boot_header()).write(J.file("f.fls")));
  EXPECT_EQ(end.code, DL_STATUS_FAILED);
  EXPECT_EQ(end.text, "Error in EBL target");  // the report's first line
  const auto messages = J.log().texts(1, DL_STATUS_MESSAGE);
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.find("Error in EBL target") != std::string::npos; }));
}

TEST_F(Jobs, AnUploadFileThatCannotBeWrittenFailsTheJob) {
  phonesim::Phone& p = booted(1, com_phone(1));
  const std::string out = J.file("missing/folder/up.bin");
  // A length of 0 needs no data from the phone, but the file must still be created, so the failure
  // is the same.
  for (uint32_t length : {0x1000u, 0u}) {
    SCOPED_TRACE(length);
    const auto end = upload(1, kBase, length, out);
    EXPECT_EQ(end.code, DL_STATUS_FAILED);
    EXPECT_EQ(end.text, "Cannot write to file: \"" + out + "\".");
    EXPECT_FALSE(contains(J.log().texts(1, DL_STATUS_DETAIL), "Upload OK"));
  }
  // The file is tried before the first read goes out, so a bad path costs no transfer.
  EXPECT_TRUE(p.requests(0x803).empty());
}

// A callback that aborts its own channel at a line of the job.
uint8_t g_abort_channel = 0;
std::string g_abort_at;
void abort_on_line(uint8_t channel, StatusCode code, const char* text) {
  // The line is recorded before the abort, because the test waits for it in the log. The text may
  // be null, so it is checked before the comparison.
  jobtest::record_status(channel, code, text);
  if (channel == g_abort_channel && text && g_abort_at == text) {
    char status[400];
    dl_abort(channel, status);
  }
}

TEST_F(Jobs, ACallbackThatAbortsTheJobStopsItThere) {
  phonesim::Phone& p = booted(1, com_phone(1));
  const Bytes data = pattern(0x6000, 8);
  const std::string file = program(data, boot_header()).write(J.file("cb.fls"));
  uint32_t turn = 0;
  // Points from the start of the job to its end: before the security pack, before the data, at the
  // first progress figure, and after the verify, when the job is nearly done.
  for (const char* line : {"Sending sec-pack.", "Sending data.", "0", "Verify OK"}) {
    SCOPED_TRACE(line);
    g_abort_channel = 1;
    g_abort_at = line;
    Engine->Callback = abort_on_line;
    J.log().clear();
    ASSERT_EQ(start([&](char* s) { return dl_setup_download_fls(1, file.c_str(), DL_MODE_CALLBACK, s); }),
              JOB_STARTED);
    ASSERT_TRUE(enginetest::wait_until([&] {
      const auto lines = J.log().of(1);
      return std::any_of(lines.begin(), lines.end(), [&](const jobtest::Status& s) { return s.text == line; });
    }));
    ASSERT_TRUE(J.wait_state(1, DS_IDLE));
    // An aborted job reports no end, even when the abort comes after a good verify.
    EXPECT_TRUE(J.log().ends(1).empty());
    // The recording callback is put back first, otherwise the second run would abort itself at the
    // same line.
    Engine->Callback = jobtest::record_status;
    // Blank flash again, so the data found below must come from the second run and not from what
    // the aborted one had already written.
    p.fill_flash(kBase, 0x6000, 0xFF);
    boot_again(1);
    expect_done(fls(1, file));
    EXPECT_EQ(p.read_flash(kBase, 0x6000), data);
    ++turn;
  }
  EXPECT_EQ(turn, 4u);
}

TEST_F(Jobs, AnAbortLeavesTheChannelIdleWithoutACallback) {
  phonesim::Phone& p = booted(1, com_phone(1));
  // The second data write is never answered, which holds the job in the middle of its transfer
  // until the abort.
  p.inject(Fault::request(0x804, FaultAction::Silence, 2));
  const Bytes data = pattern(0x8000, 2);
  ASSERT_EQ(start([&](char* s) {
              return dl_setup_download_fls(1, program(data, boot_header()).write(J.file("a.fls")).c_str(),
                                           DL_MODE_CALLBACK, s);
            }),
            JOB_STARTED);
  ASSERT_TRUE(J.sim().wait_for([&] { return p.requests(0x804).size() >= 2; }, 10000));
  {
    char status[400];
    LoopLock lock(Engine->LoopMutex);
    EXPECT_EQ(dl_abort(1, status), JOB_STARTED);
    // Checked under the same lock as the abort, so the channel must be idle when the call returns
    // and not some time later.
    EXPECT_EQ(dl_find_channel(1)->state, DS_IDLE);
  }
  EXPECT_TRUE(J.log().ends(1).empty());
  p.clear_faults();
  boot_again(1);
  expect_done(fls(1, program(data, boot_header()).write(J.file("a.fls"))));
  EXPECT_EQ(p.read_flash(kBase, uint32_t(data.size())), data);
}

TEST_F(Jobs, ThirtyTwoPhonesFlashTheirOwnImagesAtOnce) {
  // The phones are kept by address while more are added, so J.phone() must return references that
  // stay valid.
  std::vector<phonesim::Phone*> phones;
  for (uint8_t ch = 1; ch <= 32; ++ch) {
    phones.push_back(&J.phone(com_phone(ch)));
    J.open_com(ch);
  }
  // The boots are started in one loop and awaited in another, so that they overlap. The downloads
  // below do the same.
  for (uint8_t ch = 1; ch <= 32; ++ch) ASSERT_EQ(J.boot(ch, boot_header()), JOB_STARTED);
  for (uint8_t ch = 1; ch <= 32; ++ch) {
    ASSERT_TRUE(J.wait_end(ch, 0, 60000));
    ASSERT_EQ(J.log().ends(ch).back().code, DL_STATUS_DONE) << int(ch) << J.log().ends(ch).back().text;
  }
  // With the log empty again, the waits for the downloads can count from 0 as those for the boots
  // did.
  J.log().clear();
  std::vector<Bytes> images;
  for (uint8_t ch = 1; ch <= 32; ++ch) {
    // Each channel has its own seed, 101 to 132, so data that ended up on the wrong phone would
    // not match.
    images.push_back(pattern(0x4000, 100 + ch, 4096));
    const std::string name = program(images.back(), boot_header()).write(J.file("m" + std::to_string(ch) + ".fls"));
    ASSERT_EQ(start([&](char* s) { return dl_setup_download_fls(ch, name.c_str(), DL_MODE_CALLBACK, s); }),
              JOB_STARTED);
  }
  for (uint8_t ch = 1; ch <= 32; ++ch) {
    ASSERT_TRUE(J.wait_end(ch, 0, 60000));
    expect_done(J.log().ends(ch).back());
    EXPECT_EQ(phones[ch - 1]->read_flash(kBase, 0x4000), images[ch - 1]) << int(ch);
  }
}

}  // namespace
