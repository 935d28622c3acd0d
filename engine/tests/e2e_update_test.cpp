// The static-EEPROM update end to end, through a private copy of the library against a simulated
// phone whose EEPROM (a range of its flash, in 4 KiB sectors) holds a static part and a log: the
// image the phone ends up with, the versions and map names, quietly broken files, and the failures
// that must leave the phone's EEPROM as it was.
#include <gtest/gtest.h>

#include <phonesim/phonesim.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "eep_files.h"
#include "lib_phone_fixture.h"
#include "prgfile.h"

namespace {

using eepfiles::Image;
using eepfiles::MapLine;
using eepfiles::Rule;

constexpr uint32_t kFlashBase = 0xA0000000u;
constexpr uint32_t kEepStart = 0xA0300000u;
constexpr uint32_t kEepLength = 0x2000;        // two 4 KiB sectors: static part, then the log
constexpr uint32_t kVersionOffset = 0x10;      // EepVersionAddr - EepStart
constexpr uint32_t kUsed = 0x7D2;              // the static part: the log starts at word 0x3EC
constexpr uint32_t kLogStart = 0x7D8;
constexpr uint16_t kWriteBlock = 0x804;
constexpr uint16_t kReadBlock = 0x803;

using Seen = enginetest::SeenStatus;

class E2eUpdate : public enginetest::LibPhoneTest {
protected:
  void SetUp() override {
    // An update keeps the phone's EEPROM in the user's data folder until it ends well.
    setenv("ZELK_DATA_DIR", Data.path().c_str(), 1);
    LibPhoneTest::SetUp();
    phonesim::PhoneConfig c;
    c.chipset = 5;
    c.devices[0].sections = {phonesim::FlashSection{1024, 0x1000}};
    P = &com_phone(1, c);
    Map.set32(prgfile::off::LoadAddress, kFlashBase)
        .set32(prgfile::off::MainImageAddress, kFlashBase)
        .set32(prgfile::off::FlashSize, 0x400000)
        .set32(prgfile::off::EepStart, kEepStart)
        .set32(prgfile::off::EepLength, kEepLength)
        .set32(prgfile::off::SwEepVersionAddr, kFlashBase + 0x20)
        .set32(prgfile::off::EepVersionAddr, kEepStart + kVersionOffset)
        .set32(prgfile::off::DynEepStart, 0xA0380000u)
        .set32(prgfile::off::DynEepLength, 0x1000)
        .set32(prgfile::off::SwVersionAddr, kFlashBase + 0x100)
        .set_text(prgfile::off::CfgNamePattern, "xxxx_eep%03d.cfg", 32);
  }

  std::string file(const std::string& name, const std::string& text) {
    enginetest::write_file(Files.file(name), text);
    return Files.file(name);
  }

  void boot() {
    prgfile::Header h;
    h.copy_area(Map, prgfile::off::MemoryMap, prgfile::MEMORY_MAP_SIZE)
        .set32(prgfile::off::ChipsetId, 5)
        .set32(prgfile::off::BootBaudRate, 115200)
        .set32(prgfile::off::FlashStart, kFlashBase)
        .set32(prgfile::off::FlashLength, 0x400000);
    const size_t before = end_count();
    char status[400];
    ASSERT_EQ(A.boot_bin(Ch, h.data(), nullptr, status), DL_OK) << status;
    const Seen end = wait_end(before);
    ASSERT_EQ(end.code, DL_STATUS_DONE) << end.text;
  }

  // The reference EEPROM file: the map's header with region 0 over the EEPROM, its static part
  // `used` bytes long.
  std::string reference(uint32_t used = kUsed, const prgfile::Header* map = nullptr) {
    prgfile::File f = prgfile::program_file(std::vector<uint8_t>(used, 0x5A), kEepStart);
    f.header.copy_area(map ? *map : Map, prgfile::off::MemoryMap, prgfile::MEMORY_MAP_SIZE)
        .region(0, kEepStart, kEepLength, used);
    return f.write(Files.file("ref.eep"));
  }

  Seen update(const std::string& dep, const std::string& ref, const std::string& prefix = "PROJ") {
    const size_t before = end_count();
    char status[400];
    EXPECT_EQ(A.update(Ch, dep.c_str(), prefix.c_str(), ref.c_str(), status), DL_OK) << status;
    return wait_end(before);
  }

  std::vector<uint8_t> eeprom() const { return P->read_flash(kEepStart, kEepLength); }

  // An FLS download whose image holds `version` at SwEepVersionAddr.
  void download_fls(uint16_t version) {
    std::vector<uint8_t> data(0x100, 0x11);
    data[0x20] = uint8_t(version);
    data[0x21] = uint8_t(version >> 8);
    prgfile::File f = prgfile::program_file(data, kFlashBase);
    f.header.copy_area(Map, prgfile::off::MemoryMap, prgfile::MEMORY_MAP_SIZE);
    const size_t before = end_count();
    char status[400];
    ASSERT_EQ(A.fls(1, f.write(Files.file("sw.fls")).c_str(), status), DL_OK) << status;
    const Seen end = wait_end(before);
    ASSERT_EQ(end.code, DL_STATUS_DONE) << end.text;
  }

  // An update that must fail with `text` and leave the phone's EEPROM as it was.
  void expect_refused(const std::string& dep, const std::string& ref, const std::string& text) {
    const std::vector<uint8_t> before = eeprom();
    P->clear_received();
    const Seen end = update(dep, ref);
    EXPECT_EQ(end.code, DL_STATUS_FAILED);
    EXPECT_EQ(end.text, text);
    EXPECT_TRUE(P->requests(kWriteBlock).empty());
    EXPECT_EQ(eeprom(), before);
  }

  enginetest::TempDir Data;
  phonesim::Phone* P = nullptr;  // the phone of channel Ch
  uint8_t Ch = 1;

  void worked_example();
  prgfile::Header Map;
};

// The phone's EEPROM of the worked example: a static part at version 5 and a log of records.
Image worked_image() {
  std::vector<uint8_t> part(kUsed, 0x00);
  part[kVersionOffset] = 5;
  part[0x100] = 0x34, part[0x101] = 0x12;        // eep_static_cal, overwritten by the log
  part[0x120] = 0x66;                            // eep_static_dropped
  part[0x130] = 0x01, part[0x131] = 0x42;        // eep_static_rule, eep_static_kept
  Image img(part, kEepLength);
  EXPECT_EQ(img.log_start_word() * 2, kLogStart);
  // Between the static part and the log's rounded start: words a log read from there would take
  // for a record far too long for the image.
  img.put_word(kUsed / 2, 0x0FFF).put_word(kUsed / 2 + 1, 0x0FFF);
  img.log(eepfiles::record(0x100, {0x1111, 0x2222}))
      .log(eepfiles::record(0x104, {0x0BAD, 0x0BAD}, 1))  // bad sum: skipped
      .log(eepfiles::record(0x104, {0x5678, 0x1234}), 3)
      .log(eepfiles::record(0x100, {0xBEEF, 0xCAFE}))     // the later record for 0x100 wins
      .log(eepfiles::record(0x400, std::vector<uint16_t>(140, 0xFEFE)));  // a sum above 16 bits
  return img;
}

std::string curr_map() {
  return eepfiles::map_text({
      {0x100, "U_INT", "eep_static_cal"},
      {0x104, "U_LONG", "eep_static_gain"},
      {0x120, "U_CHAR", "eep_static_dropped"},
      {0x130, "U_CHAR", "eep_static_rule"},
      {0x131, "U_CHAR", "eep_static_kept"},
      {0x400, "U_LONG", "eep_static_table"},
      {0x140, "U_LONG", "ram_buffer"},
  });
}

std::string new_map() {
  return eepfiles::map_text({
      {0x200, "U_INT", "eep_static_cal"},
      {0x300, "U_LONG", "eep_static_gain"},
      {0x220, "S_INT", "eep_static_fresh"},
      {0x230, "U_CHAR", "eep_static_rule"},
      {0x231, "U_CHAR", "eep_static_kept"},
      {0x600, "U_LONG", "eep_static_table"},
  });
}

// What the rules give for the worked example, written out by hand.
std::vector<uint8_t> worked_result(const Image& before) {
  std::vector<uint8_t> r = before.bytes();
  auto put = [&](uint32_t at, std::vector<uint8_t> b) { std::copy(b.begin(), b.end(), r.begin() + at); };
  put(0x100, {0xEF, 0xBE, 0xFE, 0xCA, 0x78, 0x56, 0x34, 0x12});  // the log over the static part
  put(0x400, std::vector<uint8_t>(280, 0xFE));
  put(0x200, {0xEF, 0xBE});              // moved
  put(0x300, {0x78, 0x56, 0x34, 0x12});  // moved, from the good record
  put(0x220, {0x00, 0x00});              // only in the new map
  put(0x230, {77});                      // the rule's value
  put(0x231, {0x42});                    // kept: C5 at version 5
  put(0x600, {0xFE, 0xFE, 0xFE, 0xFE});  // moved
  std::fill(r.begin() + kUsed, r.end(), 0xFF);  // no record of the old map stays in the log
  return r;
}

void E2eUpdate::worked_example() {
  const Image before = worked_image();
  P->write_flash(kEepStart, before.bytes());
  file("PROJ_eep005.cfg", curr_map());
  file("PROJ_eep006.cfg", new_map());
  const std::string dep = file("PROJ_delta006.005.dep", eepfiles::dep_text({
                                                            {"N1", "eep_static_rule", 77},
                                                            {"C5", "eep_static_kept", 99},
                                                            {"W", "eep_static_unknown", 1},
                                                        }));
  boot();
  const Seen end = update(dep, reference());
  ASSERT_EQ(end.code, DL_STATUS_DONE) << end.text;
  EXPECT_TRUE(has_line("Reading eeprom using file: " + Files.file("PROJ_eep005.cfg")));
  EXPECT_TRUE(has_line("Writing eeprom using file: " + Files.file("PROJ_eep006.cfg")));
  const std::vector<uint8_t> expected = worked_result(before);
  const std::vector<uint8_t> got = eeprom();
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "at 0x" << std::hex << i;
}

TEST_F(E2eUpdate, WorkedExampleGivesExactlyTheExpectedImage) { worked_example(); }

TEST_F(E2eUpdate, WithoutTheFastChecksumTheWriteAnswersVerifyTheImage) {
  phonesim::PhoneConfig c;
  c.chipset = 5;
  c.capabilities = {1, 8, 0, 0, 0, 1, 0, 0, 0};
  c.devices[0].sections = {phonesim::FlashSection{1024, 0x1000}};
  P = &com_phone(2, c);
  Ch = 2;
  worked_example();
}

TEST_F(E2eUpdate, OldLogRecordsDoNotOutliveTheUpdate) {
  // The static part fills the first sector exactly, so the log lies in a sector of its own: the
  // update must erase it too, or the new software would replay records of the old map.
  std::vector<uint8_t> part(0x1000, 0x00);
  part[kVersionOffset] = 5;
  Image before(part, kEepLength);
  before.log(eepfiles::record(0x100, {0x1111, 0x2222}));
  P->write_flash(kEepStart, before.bytes());
  file("PROJ_eep005.cfg", eepfiles::map_text({{0x100, "U_INT", "eep_static_cal"}}));
  file("PROJ_eep006.cfg", eepfiles::map_text({{0x180, "U_INT", "eep_static_cal"}}));
  const std::string dep = file("PROJ_delta006.dep", "");
  boot();
  const Seen end = update(dep, reference(0x1000));
  ASSERT_EQ(end.code, DL_STATUS_DONE) << end.text;
  std::vector<uint8_t> expected = before.bytes();
  expected[0x100] = 0x11, expected[0x101] = 0x11, expected[0x102] = 0x22, expected[0x103] = 0x22;
  expected[0x180] = 0x11, expected[0x181] = 0x11;
  std::fill(expected.begin() + 0x1000, expected.end(), 0xFF);
  EXPECT_EQ(eeprom(), expected);
}

TEST_F(E2eUpdate, NewVersionFromTheFlsOfTheSameBootElseFromTheDeltaDigits) {
  std::vector<uint8_t> part(kUsed, 0x00);
  part[kVersionOffset] = 5;
  part[0x100] = 0xA5;
  P->write_flash(kEepStart, Image(part, kEepLength).bytes());
  file("PROJ_eep005.cfg", eepfiles::map_text({{0x100, "U_CHAR", "eep_static_a"}}));
  file("PROJ_eep007.cfg", eepfiles::map_text({{0x107, "U_CHAR", "eep_static_a"}}));
  file("PROJ_eep006.cfg", eepfiles::map_text({{0x106, "U_CHAR", "eep_static_a"}}));
  const std::string dep = file("PROJ_delta006.dep", "");
  const std::string ref = reference();
  boot();
  download_fls(7);
  Seen end = update(dep, ref);
  ASSERT_EQ(end.code, DL_STATUS_DONE) << end.text;
  EXPECT_TRUE(has_line("Writing eeprom using file: " + Files.file("PROJ_eep007.cfg")));
  EXPECT_EQ(P->read_flash(kEepStart + 0x107, 1), std::vector<uint8_t>{0xA5});

  boot();  // a new boot forgets the FLS's version
  end = update(dep, ref);
  ASSERT_EQ(end.code, DL_STATUS_DONE) << end.text;
  EXPECT_TRUE(has_line("Writing eeprom using file: " + Files.file("PROJ_eep006.cfg")));
  EXPECT_EQ(P->read_flash(kEepStart + 0x106, 1), std::vector<uint8_t>{0xA5});
}

TEST_F(E2eUpdate, KeepRuleComparesWithTheVersionOfTheCurrentMapsName) {
  // The image says version 5, the name the pattern gives says 2 ("..._eep2.cfg"): a rule "C3"
  // writes its value.
  Map.set_text(prgfile::off::CfgNamePattern, "x_v%d_eep2.cfg", 32);
  std::vector<uint8_t> part(kUsed, 0x00);
  part[kVersionOffset] = 5;
  part[0x100] = 0x42;
  part[0x101] = 0x43;
  P->write_flash(kEepStart, Image(part, kEepLength).bytes());
  file("PROJ_v5_eep2.cfg", eepfiles::map_text({{0x100, "U_CHAR", "eep_static_a"}, {0x101, "U_CHAR", "eep_static_b"}}));
  file("PROJ_v6_eep2.cfg", eepfiles::map_text({{0x200, "U_CHAR", "eep_static_a"}, {0x201, "U_CHAR", "eep_static_b"}}));
  const std::string dep = file("PROJ_delta006.dep", eepfiles::dep_text({{"C3", "eep_static_a", 99},
                                                                        {"C2", "eep_static_b", 98}}));
  boot();
  const Seen end = update(dep, reference());
  ASSERT_EQ(end.code, DL_STATUS_DONE) << end.text;
  EXPECT_EQ(P->read_flash(kEepStart + 0x200, 2), (std::vector<uint8_t>{99, 0x43}));
}

TEST_F(E2eUpdate, BrokenMapAndDepFilesEndTheirReadingQuietly) {
  std::vector<uint8_t> part(kUsed, 0x00);
  part[kVersionOffset] = 5;
  part[0x100] = 1, part[0x101] = 2, part[0x102] = 3, part[0x103] = 4;
  const Image before(part, kEepLength);
  P->write_flash(kEepStart, before.bytes());
  // The current map ends at a line of two fields; the new map at an empty line, and then it is
  // cut off inside a line; the rules at a line whose value is no number.
  file("PROJ_eep005.cfg", eepfiles::map_text({{0x100, "U_CHAR", "eep_static_a"}, {0x101, "U_CHAR", "eep_static_b"}}) +
                              "0102 U_CHAR\r\n0103 U_CHAR eep_static_d\r\n");
  file("PROJ_eep006.cfg", eepfiles::map_text({{0x200, "U_CHAR", "eep_static_a"}, {0x201, "U_CHAR", "eep_static_b"}}) +
                              "\r\n0203 U_CHAR eep_static_d\r\n0204 U_CH");
  const std::string dep = file("PROJ_delta006.dep", "W eep_static_a 9\r\nW eep_static_b x\r\nW eep_static_d 7\r\n");
  boot();
  const Seen end = update(dep, reference());
  ASSERT_EQ(end.code, DL_STATUS_DONE) << end.text;
  std::vector<uint8_t> expected = before.bytes();
  expected[0x200] = 9;
  expected[0x201] = 2;
  std::fill(expected.begin() + kUsed, expected.end(), 0xFF);
  EXPECT_EQ(eeprom(), expected);
}

TEST_F(E2eUpdate, FailuresLeaveThePhonesEepromAsItWas) {
  std::vector<uint8_t> part(kUsed, 0x00);
  part[kVersionOffset] = 5;
  Image img(part, kEepLength);
  img.log(eepfiles::record(0x100, {0x1111, 0x2222}));
  P->write_flash(kEepStart, img.bytes());
  file("PROJ_eep005.cfg", eepfiles::map_text({{0x100, "U_INT", "eep_static_a"}}));
  const std::string dep = file("PROJ_delta006.dep", "");
  boot();

  // A map file that is not there.
  expect_refused(dep, reference(), "File " + Files.file("PROJ_eep006.cfg") + " not found.");
  file("PROJ_eep006.cfg", eepfiles::map_text({{0x200, "U_INT", "eep_static_a"}}));

  // A name pattern that is not one number: the name taken as it stands is not found.
  struct Pattern {
    const char* pattern;
    const char* name;
  } patterns[] = {{"xxxx_eep%s.cfg", "PROJ_eep%s.cfg"}, {"xxxx_eep.cfg", "PROJ_eep.cfg"},
                  {"xxxx_eep%d%d.cfg", "PROJ_eep%d%d.cfg"}, {"xxxx_eep%n.cfg", "PROJ_eep%n.cfg"}};
  for (const Pattern& p : patterns) {
    prgfile::Header map = Map;
    map.set_text(prgfile::off::CfgNamePattern, p.pattern, 32);
    // The boot header's map must match the reference file's: boot with this one.
    Map = map;
    boot();
    expect_refused(dep, reference(), "File " + Files.file(p.name) + " not found.");
  }
  Map.set_text(prgfile::off::CfgNamePattern, "xxxx_eep%03d.cfg", 32);
  boot();

  // The version word outside the image.
  {
    prgfile::Header map = Map;
    map.set32(prgfile::off::EepVersionAddr, kEepStart + kEepLength - 1);
    Map = map;
    boot();
    expect_refused(dep, reference(), "The EEPROM linearize procedure failed.");
    Map.set32(prgfile::off::EepVersionAddr, kEepStart + kVersionOffset);
    boot();
  }
  // The reference file's data longer than the EEPROM area it describes.
  {
    prgfile::File f = prgfile::program_file(std::vector<uint8_t>(kEepLength + 2, 0x5A), kEepStart);
    f.header.copy_area(Map, prgfile::off::MemoryMap, prgfile::MEMORY_MAP_SIZE).region(0, kEepStart, kEepLength, kUsed);
    expect_refused(dep, f.write(Files.file("long.eep")), "The EEPROM linearize procedure failed.");
  }
  // A static part longer than the image.
  expect_refused(dep, reference(kEepLength + 2), "Not enough memory to read eeprom file.");
  // A log record that runs past the image's end.
  img.put_word(kEepLength / 2 - 4, 3);
  P->write_flash(kEepStart, img.bytes());
  expect_refused(dep, reference(), "The EEPROM linearize procedure failed.");
}

TEST_F(E2eUpdate, AbortAndCloseDuringAnUpdateEndIt) {
  std::vector<uint8_t> part(kUsed, 0x00);
  part[kVersionOffset] = 5;
  P->write_flash(kEepStart, Image(part, kEepLength).bytes());
  const std::string dep = file("PROJ_delta006.dep", "");
  const std::string ref = reference();
  char status[400];
  // The update's buffer goes with the job (the leak check of a sanitized run tells), for an abort
  // and for a close while the upload waits for the phone.
  for (bool close : {false, true}) {
    boot();
    P->inject(phonesim::Fault::request(kReadBlock, phonesim::FaultAction::Silence));
    P->clear_received();
    ASSERT_EQ(A.update(1, dep.c_str(), "PROJ", ref.c_str(), status), DL_OK) << status;
    ASSERT_TRUE(Sim.wait_for([&] { return !P->requests(kReadBlock).empty(); }, 10000));
    if (close) ASSERT_EQ(A.close(1, status), DL_OK) << status;
    else ASSERT_EQ(A.abort(1, status), DL_OK) << status;
    P->clear_faults();
  }
  // An aborted version read leaves the caller's buffer to the caller.
  ASSERT_EQ(A.open(1, "\\\\.\\COM1", "", 115200, status), DL_OK) << status;
  boot();
  auto read = Copy.symbol<decltype(&ZELK_DL_get_sw_version_data)>("ZELK_DL_get_sw_version_data");
  ASSERT_NE(read, nullptr);
  auto file_data = std::make_unique<uint8_t[]>(16);
  auto target = std::make_unique<uint8_t[]>(16);
  P->inject(phonesim::Fault::request(kReadBlock, phonesim::FaultAction::Silence));
  P->clear_received();
  ASSERT_EQ(read(1, ref.c_str(), file_data.get(), target.get(), 16, status), DL_OK) << status;
  ASSERT_TRUE(Sim.wait_for([&] { return !P->requests(kReadBlock).empty(); }, 10000));
  ASSERT_EQ(A.abort(1, status), DL_OK) << status;
  target.reset();  // still ours to free
}

// The phone's EEPROM as uploaded is kept in the user's data folder until the update has ended well;
// after a failure in the download half, which has erased the EEPROM area already, it restores the
// phone with a raw download at EepStart.
TEST_F(E2eUpdate, AFailedUpdateLeavesTheUploadedEepromInAFileThatRestoresIt) {
  const enginetest::TempDir& data = Data;
  const std::string prefix = "The phone's EEPROM as read before the update is saved in " + data.path() + "/eeprom-ch1-";
  auto saved_files = [&] {
    std::vector<std::string> names;
    for (const Seen& s : seen())
      if (s.code == DL_STATUS_MESSAGE && s.text.rfind(prefix, 0) == 0) names.push_back(s.text.substr(prefix.size() - 12));
    return names;
  };
  const Image before = worked_image();
  P->write_flash(kEepStart, before.bytes());
  file("PROJ_eep005.cfg", curr_map());
  file("PROJ_eep006.cfg", new_map());
  const std::string dep = file("PROJ_delta006.dep", "");
  const std::string ref = reference();
  boot();

  for (unsigned nth : {1u, 2u}) {  // the first and the second packet of the merged image
    P->inject(phonesim::Fault::request(kWriteBlock, phonesim::FaultAction::AnswerCode, nth));
    const Seen end = update(dep, ref);
    ASSERT_EQ(end.code, DL_STATUS_FAILED) << nth;
    P->clear_faults();
    ASSERT_NE(eeprom(), before.bytes()) << "the download half had begun";
    const std::vector<std::string> names = saved_files();
    ASSERT_EQ(names.size(), nth);
    const std::string path = data.path() + "/" + names.back();
    ASSERT_EQ(path.find(".bin"), path.size() - 4) << path;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved, before.bytes());

    boot();
    auto restore = Copy.symbol<decltype(&ZELK_DL_download_bin_image)>("ZELK_DL_download_bin_image");
    ASSERT_NE(restore, nullptr);
    const size_t ends = end_count();
    char status[400];
    ASSERT_EQ(restore(Ch, kEepStart, 0, 0, path.c_str(), nullptr, status), DL_OK) << status;
    const Seen restored = wait_end(ends);
    ASSERT_EQ(restored.code, DL_STATUS_DONE) << restored.text;
    EXPECT_EQ(eeprom(), before.bytes());
  }

  // An update that ends well leaves no file behind.
  const std::vector<std::string> kept = saved_files();
  const Seen end = update(dep, ref);
  ASSERT_EQ(end.code, DL_STATUS_DONE) << end.text;
  EXPECT_EQ(saved_files(), kept);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, kept.size());
}

// The log area goes whatever length of data the reference file carries: shorter than, as long as
// and longer than the static part.
TEST_F(E2eUpdate, OldLogRecordsGoWhateverTheReferenceFilesDataLength) {
  std::vector<uint8_t> part(kUsed, 0x00);
  part[kVersionOffset] = 5;
  Image before(part, kEepLength);
  before.log(eepfiles::record(0x100, {0x1111, 0x2222}));
  file("PROJ_eep005.cfg", eepfiles::map_text({{0x100, "U_INT", "eep_static_cal"}}));
  file("PROJ_eep006.cfg", eepfiles::map_text({{0x180, "U_INT", "eep_static_cal"}}));
  const std::string dep = file("PROJ_delta006.dep", "");
  std::vector<uint8_t> expected = before.bytes();
  expected[0x100] = 0x11, expected[0x101] = 0x11, expected[0x102] = 0x22, expected[0x103] = 0x22;
  expected[0x180] = 0x11, expected[0x181] = 0x11;
  std::fill(expected.begin() + kUsed, expected.end(), 0xFF);
  for (uint32_t data_length : {kUsed - 0x100, kUsed, kEepLength}) {
    SCOPED_TRACE(data_length);
    P->write_flash(kEepStart, before.bytes());
    prgfile::File f = prgfile::program_file(std::vector<uint8_t>(data_length, 0x5A), kEepStart);
    f.header.copy_area(Map, prgfile::off::MemoryMap, prgfile::MEMORY_MAP_SIZE).region(0, kEepStart, kEepLength, kUsed);
    boot();
    const Seen end = update(dep, f.write(Files.file("ref.eep")));
    ASSERT_EQ(end.code, DL_STATUS_DONE) << end.text;
    EXPECT_EQ(eeprom(), expected);
  }
}

}  // namespace
