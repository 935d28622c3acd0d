// FlashCfi.ini corrections as the loader receives them: each test copies the library into its own
// temporary folder, writes its FlashCfi.ini beside that copy, boots a simulated phone and reads the
// flash description that came back to the phone with ReqCfiInfo_2.
#include <gtest/gtest.h>

#include <phonesim/phonesim.h>

#include <string>
#include <vector>

#include "cfi_ini.h"
#include "lib_phone_fixture.h"
#include "prgfile.h"

namespace {

constexpr uint16_t kCfiInfo2 = 0x085;

phonesim::FlashDevice device(uint32_t manufacturer, uint32_t id, uint32_t sectors) {
  phonesim::FlashDevice d;
  d.manufacturer_id = manufacturer;
  d.device_id = id;
  d.sections = {phonesim::FlashSection{sectors, 0x20000}};
  return d;
}

class LibFlashCfi : public enginetest::LibPhoneTest {
protected:
  phonesim::Phone& phone(std::vector<phonesim::FlashDevice> devices) {
    phonesim::PhoneConfig c;
    c.chipset = 5;
    c.devices = std::move(devices);
    return com_phone(1, c);
  }

  void ini(const std::string& text, const std::string& name = "FlashCfi.ini") {
    enginetest::write_file(Files.file(name), text);
  }

  // Boots with a header that declares `flash_size`; the job's end.
  enginetest::SeenStatus boot(uint32_t flash_size = 0x400000) {
    prgfile::Header h;
    h.set32(prgfile::off::ChipsetId, 5)
        .set32(prgfile::off::BootBaudRate, 115200)
        .set32(prgfile::off::FlashStart, 0xA0000000u)
        .set32(prgfile::off::FlashLength, flash_size)
        .set32(prgfile::off::FlashSize, flash_size);
    const size_t before = end_count();
    char status[400];
    EXPECT_EQ(A.boot_bin(1, h.data(), nullptr, status), DL_OK) << status;
    return wait_end(before);
  }

  // The description the phone received last with ReqCfiInfo_2.
  cfiini::Description sent_back(phonesim::Phone& p) {
    cfiini::Description d;
    const auto requests = p.requests(kCfiInfo2);
    EXPECT_FALSE(requests.empty());
    if (!requests.empty() && requests.back().data.size() == d.bytes.size())
      std::copy(requests.back().data.begin(), requests.back().data.end(), d.bytes.begin());
    return d;
  }
};

TEST_F(LibFlashCfi, EachKeyLandsAtItsFieldOnlyFromTheExactFileName) {
  phonesim::Phone& p = phone({device(0x0001, 0x227E, 32)});
  ASSERT_EQ(boot().code, DL_STATUS_DONE);
  const cfiini::Description loader = sent_back(p);
  EXPECT_EQ(loader.get(0, cfiini::field::size), 0x400000u);

  // The keys in the reader's order are not the fields' order; values in hexadecimal (lower-case
  // "0x", eight digits at most) and decimal.
  struct Key {
    const char* name;
    const char* value;
    uint32_t field;
    uint32_t stored;
  } keys[] = {
      {"Section3Size", "0x00000800", 60, 0x800},   {"Algorithm", "2", 12, 2},
      {"Section1Sectors", "11", 40, 11},           {"Size", "0x00400000", 28, 0x400000},
      {"Section0Size", "0x123456789", 36, 0x12345678}, {"Regions", "4", 24, 4},
      {"Section2Size", "0X10", 52, 0},             {"PreErase", "1", 16, 1},
      {"Section0Sectors", "10", 32, 10},           {"MaxBufferWrite", "0x40", 20, 64},
      {"Section3Sectors", "13", 56, 13},           {"Section1Size", "4096", 44, 4096},
      {"Section2Sectors", "0xc", 48, 12},
  };
  std::vector<std::pair<std::string, std::string>> lines;
  for (const Key& k : keys) lines.emplace_back(k.name, k.value);
  const std::string text = "; corrections\r\n" + cfiini::section(0x0001, 0x227E, lines);

  // A name that differs only in case is not the file.
  ini(text, "flashcfi.ini");
  ASSERT_EQ(boot().code, DL_STATUS_DONE);
  EXPECT_EQ(sent_back(p).bytes, loader.bytes);

  ini(text);
  ASSERT_EQ(boot().code, DL_STATUS_DONE);
  const cfiini::Description corrected = sent_back(p);
  for (const Key& k : keys) EXPECT_EQ(corrected.get(0, k.field), k.stored) << k.name;
  for (uint32_t f : {0u, 4u, 8u}) EXPECT_EQ(corrected.get(0, f), loader.get(0, f)) << f;
  for (int d = 1; d < 4; ++d)
    for (uint32_t f = 0; f < 64; f += 4) EXPECT_EQ(corrected.get(d, f), 0u);
}

TEST_F(LibFlashCfi, HeaderInACommentAndTwoDevicesWithOneId) {
  // Two devices of 2 MiB each with the same ids: both take the first place the header is found,
  // here inside a comment of another device's section.
  phonesim::Phone& p = phone({device(0x0001, 0x227E, 16), device(0x0001, 0x227E, 16)});
  ini(cfiini::section(0x0089, 0x8817, {{"Algorithm", "7"}}) + "; values of " + cfiini::header(0x0001, 0x227E) +
      " kept below\r\nPreErase=5\r\nMaxBufferWrite=64\r\n\r\n" +
      cfiini::section(0x0001, 0x227E, {{"PreErase", "9"}}));
  ASSERT_EQ(boot().code, DL_STATUS_DONE);
  const cfiini::Description d = sent_back(p);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(d.get(i, cfiini::field::pre_erase), 5u) << i;
    EXPECT_EQ(d.get(i, cfiini::field::max_buffer_write), 64u) << i;
    EXPECT_NE(d.get(i, cfiini::field::algorithm), 7u) << i;
  }
}

TEST_F(LibFlashCfi, SectionWithAKeyTooManyIsSentAsRead) {
  // Regions 2 with a key of the third region: not a whole section, yet every value goes to the loader.
  phonesim::Phone& p = phone({device(0x0001, 0x227E, 32)});
  ini(cfiini::section(0x0001, 0x227E,
                      {{"Algorithm", "1"}, {"Size", "4194304"}, {"Regions", "2"}, {"PreErase", "0"},
                       {"MaxBufferWrite", "32"}, {"Section0Sectors", "8"}, {"Section0Size", "0x8000"},
                       {"Section1Sectors", "31"}, {"Section1Size", "0x20000"}, {"Section2Size", "77"}}));
  ASSERT_EQ(boot().code, DL_STATUS_DONE);
  const cfiini::Description d = sent_back(p);
  EXPECT_EQ(d.get(0, cfiini::field::regions), 2u);
  EXPECT_EQ(d.get(0, 32), 8u);
  EXPECT_EQ(d.get(0, 36), 0x8000u);
  EXPECT_EQ(d.get(0, 52), 77u);
}

TEST_F(LibFlashCfi, CorrectedSizeDecidesTheFileSizeCheck) {
  phonesim::Phone& p = phone({device(0x0001, 0x227E, 32)});  // 4 MiB
  // Without corrections an 8 MiB header does not fit the phone's flash.
  auto end = boot(0x800000);
  EXPECT_EQ(end.code, DL_STATUS_FAILED);
  EXPECT_EQ(end.text, "The file size 0x00800000 does not match the target flash size 0x00400000");
  EXPECT_TRUE(p.requests(kCfiInfo2).empty());

  ini(cfiini::section(0x0001, 0x227E, {{"Size", "8388608"}}));
  end = boot(0x800000);
  EXPECT_EQ(end.code, DL_STATUS_DONE) << end.text;
  EXPECT_EQ(sent_back(p).get(0, cfiini::field::size), 0x800000u);

  // And a correction can make a matching header fail.
  ini(cfiini::section(0x0001, 0x227E, {{"Size", "0x00200000"}}));
  end = boot(0x400000);
  EXPECT_EQ(end.code, DL_STATUS_FAILED);
  EXPECT_EQ(end.text, "The file size 0x00400000 does not match the target flash size 0x00200000");
}

}  // namespace
