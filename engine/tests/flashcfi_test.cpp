// The FlashCfi.ini reader's own rules, on files in a temporary folder: the value syntax, the key at
// the line's start, the section's end, the search for the header, the line length, and the result
// that judges whether every section was whole. (The corrections as the loader receives them are
// tested through the library, lib_flashcfi_test.)
#include <gtest/gtest.h>

#include <string>

#include "cfi_ini.h"
#include "core.h"
#include "engine_env.h"
#include "flashcfi.h"

namespace {

using cfiini::Description;
namespace field = cfiini::field;

TEST(FlashCfiValue, HexOnlyAfterLowerCaseXAndAtMostEightDigits) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"0x00400000", 4194304},  {"0X00400000", 0},        {"4194304", 4194304},
      {"0x123456789", 0x12345678}, {"0xabcDEF\r\n", 0xABCDEF}, {"0x", 0},
      {"12ab", 12},             {"4294967297", 1},        {"0x00400000 ; comment", 0x400000},
  };
  for (const Case& c : cases) EXPECT_EQ(cfi_parse_value(c.text), c.value) << c.text;
}

TEST(FlashCfiKey, KeyStartsTheLineSpelledExactlyAndEndsAtASeparator) {
  struct Case {
    const char* line;
    int key;
  } cases[] = {
      {"Algorithm=1", 0},       {"Size =1", 1},         {"Regions\t= 1", 2},   {"PreErase\n", 3},
      {"MaxBufferWrite\r=1", 4}, {"Section0Sectors=1", 5}, {"Section0Size=1", 6}, {"Section3Size=1", 12},
      {" Size=1", -1},          {"size=1", -1},         {"SizeX=1", -1},       {"Section4Size=1", -1},
      {"Size", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(cfi_key_index(c.line), c.key) << c.line;
}

class FlashCfiFile : public ::testing::Test {
protected:
  void SetUp() override { engine_load(); }
  void TearDown() override { engine_unload(); }
  bool read(const std::string& text, Description& d) {
    enginetest::write_file(Dir.file("FlashCfi.ini"), text);
    return cfi_read_ini(Dir.file("FlashCfi.ini").c_str(), d.bytes.data());
  }
  enginetest::ScopedRuntimeDir Runtime;
  enginetest::TempDir Dir;
};

// A section whose Regions value is `regions`, with the four other common keys and the Sectors and
// Size keys of the regions 0 to `keyed_regions` - 1.
std::string whole_section(int regions, int keyed_regions) {
  std::string s = "Algorithm=1\nSize=2\nRegions=" + std::to_string(regions) + "\nPreErase=0\nMaxBufferWrite=32\n";
  for (int k = 0; k < keyed_regions; ++k) {
    const std::string n = std::to_string(k);
    s += "Section" + n + "Sectors=" + std::to_string(4 + k) + "\nSection" + n + "Size=8192\n";
  }
  return s;
}

TEST_F(FlashCfiFile, ResultJudgesEachSectionAndValuesOfABrokenOneStayStored) {
  const std::string regions2 = "Algorithm=1\nSize=2\nRegions=2\nPreErase=0\nMaxBufferWrite=32\n"
                               "Section0Sectors=4\nSection0Size=8192\nSection1Sectors=8\nSection1Size=65536\n";
  const std::string regions4 = whole_section(4, 4);
  struct Case {
    const char* name;
    std::string body;
    bool result;
  } cases[] = {
      {"PreErase alone", "PreErase=1\n", true},
      {"Regions 2 with its nine keys", regions2, true},
      {"one key too many", regions2 + "Section2Size=5\n", false},
      {"one key short", "Algorithm=1\nSize=2\nRegions=1\nPreErase=0\nMaxBufferWrite=32\nSection0Sectors=4\n", false},
      {"Regions 5", "Regions=5\n", false},
      {"no key at all", "; nothing here\nSize=1\n", false},
      {"Regions 0", "Algorithm=1\nSize=2\nRegions=0\nPreErase=0\nMaxBufferWrite=32\n", false},
      {"Regions 1 with its seven keys", whole_section(1, 1), true},
      {"Regions 3 with its eleven keys", whole_section(3, 3), true},
      {"Regions 4 with its thirteen keys", regions4, true},
      {"Regions 4 without Section3Size", regions4.substr(0, regions4.rfind("Section3Size")), false},
      {"Regions 4 with the keys of three regions", whole_section(4, 3), false},
      {"Regions 3 with the keys of four regions", whole_section(3, 4), false},
  };
  for (const Case& c : cases) {
    Description d;
    d.device(0, 0x0001, 0x227E);
    EXPECT_EQ(read("[227E0001]\n" + c.body, d), c.result) << c.name;
  }
  Description d;
  d.device(0, 0x0001, 0x227E);
  ASSERT_FALSE(read("[227E0001]\n" + regions2 + "Section2Size=5\n", d));
  EXPECT_EQ(d.get(0, 52), 5u);  // the field of Section2Size
  EXPECT_EQ(d.get(0, 44), 65536u);
}

TEST_F(FlashCfiFile, MissingSectionCountsOnlyForADeviceWhosePresentWordIsZero) {
  Description present;
  present.device(0, 0x0089, 0x8817, 1);
  EXPECT_TRUE(read("[227E0001]\nPreErase=1\n", present));
  Description absent;
  absent.device(0, 0x0089, 0x8817, 0);
  EXPECT_FALSE(read("[227E0001]\nPreErase=1\n", absent));
  // An entry whose ids are both 0 is no device: it needs no section.
  Description none;
  none.device(0, 0x0001, 0x227E).set(1, field::present, 0);
  EXPECT_TRUE(read("[227E0001]\nPreErase=1\n", none));
}

TEST_F(FlashCfiFile, UnreadableFileChangesNothing) {
  Description d;
  d.device(0, 0x0001, 0x227E);
  const Description before = d;
  EXPECT_FALSE(cfi_read_ini(Dir.file("missing.ini").c_str(), d.bytes.data()));
  EXPECT_EQ(d.bytes, before.bytes);
}

TEST_F(FlashCfiFile, SectionEndsAtTheFirstLineItCannotUse) {
  struct Case {
    const char* name;
    std::string body;
    uint32_t size, pre_erase;  // 0 = left as it was
  } cases[] = {
      {"key after a blank", "PreErase=3\n Size=7\n", 0, 3},
      {"value with a minus sign", "PreErase=3\nSize=-7\nAlgorithm=9\n", 0, 3},
      {"line without =", "PreErase=3\n\nSize=7\n", 0, 3},
      {"unknown key", "PreErase=3\nFoo=1\nSize=7\n", 0, 3},
      {"value after the first =", "Size \t=\t 7=8\n", 7, 0},
      {"CR LF lines", "PreErase=3\r\nSize=7\r\n", 7, 3},
      {"end of file without line feed", "PreErase=3\nSize=7", 7, 3},
  };
  for (const Case& c : cases) {
    Description d;
    d.device(0, 0x0001, 0x227E);
    const Description before = d;
    read("[227E0001]\n" + c.body, d);
    EXPECT_EQ(d.get(0, field::size), c.size ? c.size : before.get(0, field::size)) << c.name;
    EXPECT_EQ(d.get(0, field::pre_erase), c.pre_erase ? c.pre_erase : before.get(0, field::pre_erase)) << c.name;
  }
}

TEST_F(FlashCfiFile, LineLongerThanAHundredCharactersGoesOnAsTheNextLine) {
  // The header line's rest is one line of 100 characters; what follows it is read as a key line.
  Description d;
  d.device(0, 0x0001, 0x227E);
  read("[227E0001]" + std::string(100, ';') + "Size=7\nPreErase=3\n", d);
  EXPECT_EQ(d.get(0, field::size), 7u);
  EXPECT_EQ(d.get(0, field::pre_erase), 3u);
  // A key line of exactly 100 characters with its line feed as the 101st: the feed is the next line,
  // which has no "=" and ends the section.
  Description e;
  e.device(0, 0x0001, 0x227E);
  read("[227E0001]\nSize=" + std::string(94, '0') + "7\nPreErase=3\n", e);
  EXPECT_EQ(e.get(0, field::size), 7u);
  EXPECT_NE(e.get(0, field::pre_erase), 3u);
}

TEST_F(FlashCfiFile, HeaderSearchRestartsAfterAPartialMatch) {
  Description d;
  d.device(0, 0x0001, 0x227E);
  read("[227E000[[227E0001]\nSize=7\n", d);
  EXPECT_EQ(d.get(0, field::size), 7u);
  // A device id above 16 bits names the same section.
  Description wide;
  wide.device(0, 0x0001, 0xAB12227E);
  read("[227E0001]\nSize=9\n", wide);
  EXPECT_EQ(wide.get(0, field::size), 9u);
}

}  // namespace
