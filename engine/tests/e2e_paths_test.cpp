// Main paths through the public header against simulated phones that a good job alone does not
// decide: which PSI a chipset-8 ROM gets at the edges of its third answer byte when the boot file
// carries its own, and the static-EEPROM update reporting progress for its download half only.
#include <gtest/gtest.h>

#include <phonesim/phonesim.h>

#include <algorithm>
#include <string>
#include <vector>

#include "eep_files.h"
#include "lib_phone_fixture.h"
#include "prgfile.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Seen = enginetest::SeenStatus;

constexpr uint32_t kFlashBase = 0xA0000000u;

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 37 + (i >> 8));
  return b;
}

class E2ePaths : public enginetest::LibPhoneTest {
protected:
  // Boots channel `ch` from `file`; the boot's end.
  Seen boot_file(uint8_t ch, const std::string& file) {
    const size_t before = end_count();
    char status[400];
    EXPECT_EQ(A.boot(ch, file.c_str(), nullptr, status), DL_OK) << status;
    return wait_end(before);
  }
  static std::vector<Seen> of(uint8_t ch) {
    std::vector<Seen> out;
    for (const Seen& s : seen())
      if (s.channel == ch) out.push_back(s);
    return out;
  }
};

TEST_F(E2ePaths, Chipset8TakesTheBootFilesPsiFromTheThirdAnswerByte0x10On) {
  // Below 0x10 the ROM gets the small built-in PSI even though the boot file has one; from 0x10 on,
  // the file's own.
  const Bytes psi = pattern(300, 1), ebl = pattern(900, 2);
  prgfile::File f = prgfile::boot_file(8, psi, ebl);
  f.header.set32(prgfile::off::FlashStart, kFlashBase)
      .set32(prgfile::off::FlashLength, 0x400000)
      .set32(prgfile::off::FlashSize, 0x400000);
  const std::string file = f.write(Files.file("boot8.fls"));
  struct Case {
    uint8_t third;
    bool own;
  } cases[] = {{0x0F, false}, {0x10, true}, {0x1F, true}, {0x20, true}};
  uint8_t ch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.third));
    phonesim::PhoneConfig config;
    config.chipset = 8;
    config.rom_answer = {0x85, 0x00, c.third};
    config.psi_check = config.ebl_check = phonesim::LoaderCheck::Any;  // records what it gets
    phonesim::Phone& p = com_phone(ch, config);
    const Seen end = boot_file(ch, file);
    EXPECT_EQ(end.code, DL_STATUS_DONE) << end.text;
    Bytes got_psi, got_ebl;
    for (const phonesim::Received& r : p.received()) {
      if (r.kind == phonesim::Received::Kind::Psi) got_psi = r.data;
      if (r.kind == phonesim::Received::Kind::Ebl) got_ebl = r.data;
    }
    if (c.own) {
      EXPECT_EQ(got_psi, psi);
    } else {
      const std::string tag = std::string("PLACEHOLDER PSI C8") + '\0';
      EXPECT_EQ(got_psi.size(), 236u);
      EXPECT_EQ(std::string(got_psi.begin(), got_psi.begin() + long(std::min(tag.size(), got_psi.size()))), tag);
    }
    EXPECT_EQ(got_ebl, ebl);
    bool injected = false;
    for (const Seen& s : of(ch)) injected |= s.code == DL_STATUS_DETAIL && s.text == "Injecting EBL-Loader (PSI).";
    EXPECT_EQ(injected, c.own);
    char status[400];
    EXPECT_EQ(A.close(ch, status), DL_OK) << status;
    ++ch;
  }
}

TEST_F(E2ePaths, AnUpdateReportsProgressWhileItWritesNotWhileItReads) {
  constexpr uint32_t kEepStart = 0xA0300000u, kEepLength = 0x2000, kUsed = 0x800;
  // The update keeps the phone's EEPROM in the user's data folder while it runs.
  enginetest::TempDir data;
  struct DataDir {
    explicit DataDir(const std::string& path) { setenv("ZELK_DATA_DIR", path.c_str(), 1); }
    ~DataDir() { unsetenv("ZELK_DATA_DIR"); }
  } data_dir(data.path());
  phonesim::PhoneConfig config;
  config.devices[0].sections = {phonesim::FlashSection{1024, 0x1000}};
  phonesim::Phone& p = com_phone(1, config);
  prgfile::Header map;
  map.set32(prgfile::off::LoadAddress, kFlashBase)
      .set32(prgfile::off::MainImageAddress, kFlashBase)
      .set32(prgfile::off::FlashSize, 0x400000)
      .set32(prgfile::off::EepStart, kEepStart)
      .set32(prgfile::off::EepLength, kEepLength)
      .set32(prgfile::off::EepVersionAddr, kEepStart + 0x10)
      .set_text(prgfile::off::CfgNamePattern, "xxxx_eep%03d.cfg", 32);
  prgfile::Header boot;
  boot.copy_area(map, prgfile::off::MemoryMap, prgfile::MEMORY_MAP_SIZE)
      .set32(prgfile::off::ChipsetId, 5)
      .set32(prgfile::off::BootBaudRate, 115200)
      .set32(prgfile::off::FlashStart, kFlashBase)
      .set32(prgfile::off::FlashLength, 0x400000);
  char status[400];
  size_t before = end_count();
  ASSERT_EQ(A.boot_bin(1, boot.data(), nullptr, status), DL_OK) << status;
  ASSERT_EQ(wait_end(before).code, DL_STATUS_DONE);

  Bytes part(kUsed, 0x00);
  part[0x10] = 5;
  part[0x100] = 0x42;
  p.write_flash(kEepStart, eepfiles::Image(part, kEepLength).bytes());
  enginetest::write_file(Files.file("PROJ_eep005.cfg"), eepfiles::map_text({{0x100, "U_CHAR", "eep_static_a"}}));
  enginetest::write_file(Files.file("PROJ_eep006.cfg"), eepfiles::map_text({{0x200, "U_CHAR", "eep_static_a"}}));
  enginetest::write_file(Files.file("PROJ_delta006.dep"), "");
  prgfile::File ref = prgfile::program_file(Bytes(kUsed, 0x5A), kEepStart);
  ref.header.copy_area(map, prgfile::off::MemoryMap, prgfile::MEMORY_MAP_SIZE).region(0, kEepStart, kEepLength, kUsed);
  const std::string ref_name = ref.write(Files.file("ref.eep"));

  before = end_count();
  ASSERT_EQ(A.update(1, Files.file("PROJ_delta006.dep").c_str(), "PROJ", ref_name.c_str(), status), DL_OK) << status;
  const Seen end = wait_end(before);
  ASSERT_EQ(end.code, DL_STATUS_DONE) << end.text;
  EXPECT_EQ(p.read_flash(kEepStart + 0x200, 1), Bytes{0x42});
  ASSERT_EQ(p.requests(0x803).size(), 2u);  // the area was read in two packets

  const std::vector<Seen> lines = of(1);
  const auto at = [&](const std::string& text) {
    return std::find_if(lines.begin(), lines.end(), [&](const Seen& s) { return s.text == text; });
  };
  const auto reading = at("Receiving data."), writing = at("Sending data.");
  ASSERT_NE(reading, lines.end());
  ASSERT_NE(writing, lines.end());
  ASSERT_LT(reading, writing);
  std::vector<std::string> read_progress, write_progress;
  for (auto s = lines.begin(); s != lines.end(); ++s)
    if (s->code == DL_STATUS_PROGRESS) (s < writing ? read_progress : write_progress).push_back(s->text);
  EXPECT_EQ(read_progress, std::vector<std::string>{});
  ASSERT_FALSE(write_progress.empty());
  EXPECT_EQ(write_progress.back(), "100");
}

}  // namespace
