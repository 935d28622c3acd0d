// The static-EEPROM update engine on fixtures written from the formats: the item list, the version
// of a map file's name, the linear image from the log, the maps and rules, the values moved, and the
// item listing as the oracle of the merge.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core.h"
#include "eep_files.h"
#include "eep_merge_step.h"
#include "eepstatic.h"
#include "engine_env.h"
#include "itemlist.h"

namespace {

using eepfiles::Image;
using eepfiles::MapLine;
using eepfiles::Rule;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ItemList, FindsByNameSortedOrNotAndGrows) {
  ItemList* list = item_list_create();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(item_list_find("a", list), -1);  // no array yet
  int values[60];
  for (int i = 0; i < 60; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "n%02d", 59 - i);
    EXPECT_EQ(item_list_add(name, &values[i], list), i);
  }
  EXPECT_EQ(item_list_add("", &values[0], list), 60);  // stored without a name
  EXPECT_EQ(item_list_add("n30", &values[1], list), 61);  // a second n30
  EXPECT_EQ(item_list_find("n30", list), 29);  // unsorted: the first in order
  EXPECT_EQ(item_list_find("", list), -1);
  EXPECT_EQ(item_list_find(nullptr, list), -1);
  item_list_sort(list);
  EXPECT_EQ(item_list_name(0, list), nullptr);  // the unnamed pair sorts first
  EXPECT_STREQ(item_list_name(1, list), "n00");
  const int32_t at = item_list_find("n30", list);
  ASSERT_GE(at, 0);
  EXPECT_EQ(item_list_value(at, list), &values[29]);  // equal names keep their order
  EXPECT_EQ(item_list_find("n60", list), -1);
  EXPECT_EQ(item_list_find("n2", list), -1);
  EXPECT_EQ(item_list_value(62, list), nullptr);
  EXPECT_EQ(item_list_name(-1, list), nullptr);
  item_list_destroy(list);
}

TEST(EepNames, VersionOfAMapFileName) {
  struct Case {
    const char* name;
    int32_t version;
  } cases[] = {
      {"PROJ_eep012.cfg", 12}, {"PROJ_EEP000.CFG", 0}, {"dir.v2/x_Eep7.map", 7}, {"PROJ_abc012.cfg", -1},
      {"PROJ_eep.cfg", -1},    {"PROJ_eep012", -1},   {"012.cfg", -1},           {"a_eep1.b_eep2.cfg", 2},
      {"x_eep99999999999.cfg", 0x7FFFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(eep_version_of_name(c.name), c.version) << c.name;
}

TEST(EepNames, TypeNamesAreExact) {
  struct Case {
    const char* name;
    uint8_t type;
  } cases[] = {{"U_CHAR", 0}, {"S_CHAR", 1}, {"U_INT", 2}, {"S_INT", 3}, {"U_LONG", 4},
               {"S_LONG", 5}, {"u_char", 6}, {"", 6},      {"U_CHARS", 6}};
  for (const Case& c : cases) EXPECT_EQ(eep_type_of(c.name), c.type) << c.name;
}

TEST(EepNames, MapNamesFromTheDepFolderPrefixAndPattern) {
  struct Case {
    const char* dep;
    const char* pattern;
    uint16_t version;
    bool ok;
    const char* name;
  } cases[] = {
      {"/work/up/PROJ_delta012.011.dep", "xxxx_eep%03d.cfg", 12, true, "/work/up/PFX_eep012.cfg"},
      {"C:\\up\\x.dep", "a_eep%d.cfg", 7, true, "C:\\up/PFX_eep7.cfg"},
      {"x.dep", "a_eep%u.cfg", 7, true, "PFX_eep7.cfg"},
      {"/x.dep", "a_eep%i.cfg", 7, true, "/PFX_eep7.cfg"},
      {"d/x.dep", "a_v%x_%X.cfg", 0xAB, false, "d/PFX_v%x_%X.cfg"},
      {"d/x.dep", "a_v%04x.cfg", 0xAB, true, "d/PFX_v00ab.cfg"},
      {"d/x.dep", "a_v%-4X.cfg", 0xAB, true, "d/PFX_vAB  .cfg"},
      {"d/x.dep", "a_100%%_eep%d.cfg", 3, true, "d/PFX_100%_eep3.cfg"},
      {"d/x.dep", "a_eep.cfg", 3, false, "d/PFX_eep.cfg"},
      {"d/x.dep", "a_%s.cfg", 3, false, "d/PFX_%s.cfg"},
      {"d/x.dep", "a_%n%d.cfg", 3, false, "d/PFX_%n%d.cfg"},
      {"d/x.dep", "a_%999999d.cfg", 3, false, "d/PFX_%999999d.cfg"},
      {"d/x.dep", "a_eep%", 3, false, "d/PFX_eep%"},
      {"d/x.dep", "eep%d.cfg", 3, false, "d/PFX"},  // no "_": no tail
  };
  for (const Case& c : cases) {
    std::string name;
    EXPECT_EQ(eep_map_name(c.dep, "PFX", c.pattern, c.version, name), c.ok) << c.pattern;
    EXPECT_EQ(name, c.name) << c.pattern;
  }
  std::string name;
  EXPECT_FALSE(eep_map_name(std::string(2000, 'd') + "/x.dep", "P", "a_%d", 1, name));
  EXPECT_LE(name.size(), EEP_MAX_NAME);
}

TEST(EepNames, NewVersionFromTheDeltaDigitsOfTheDepName) {
  EXPECT_EQ(eep_delta_version("/up/PROJ_delta012.011.dep"), 12);
  EXPECT_EQ(eep_delta_version("/up/deltas5/PROJ_delta7.dep"), 7);  // the folder does not count
  EXPECT_EQ(eep_delta_version("PROJ_delta.dep"), 0);
  EXPECT_EQ(eep_delta_version("PROJ_012.dep"), 0);
}

// ---- The linear image ---------------------------------------------------------------------------

TEST(EepLinearize, RecordsApplyInOrderFromTheRoundedLogStart) {
  // A static part of 10 bytes: the log starts at word 8 (byte 16); words 5..7 are not looked at.
  Image img(std::vector<uint8_t>(10, 0x00), 80);
  EXPECT_EQ(img.log_start_word(), 8u);
  img.put_word(6, 1).put_word(7, 0);  // not a record: before the log's start
  img.log(eepfiles::record(0, {0x1111, 0x2222}))
      .log(eepfiles::record(4, {0x3333, 0x4444}, 1), 1)  // bad sum: skipped, the next one is used
      .log(eepfiles::record(0, {0x5555, 0x6666}))        // the later record for 0 wins
      .log(eepfiles::record(8, {0xABCD, 0x00EF}));
  ASSERT_TRUE(eep_linearize(img.bytes().data(), 10, 80));
  const std::vector<uint8_t> expected{0x55, 0x55, 0x66, 0x66, 0, 0, 0, 0, 0xCD, 0xAB};
  EXPECT_EQ(std::vector<uint8_t>(img.bytes().begin(), img.bytes().begin() + 10), expected);
}

TEST(EepLinearize, SumHighWordFirst) {
  // 140 words of 0xFEFE: a byte sum of 0x115D0, above 16 bits.
  std::vector<uint16_t> data(140, 0xFEFE);
  ASSERT_EQ(eepfiles::record(0, data)[142], 0x0001);
  Image good(std::vector<uint8_t>(8, 0), 512);
  good.log(eepfiles::record(0, data));
  ASSERT_TRUE(eep_linearize(good.bytes().data(), 8, 512));
  EXPECT_EQ(good.bytes()[0], 0xFE);
  // The same record with its two sum words the other way round is skipped.
  Image swapped(std::vector<uint8_t>(8, 0), 512);
  std::vector<uint16_t> words = eepfiles::record(0, data);
  std::swap(words[words.size() - 1], words[words.size() - 2]);
  swapped.log(words);
  ASSERT_TRUE(eep_linearize(swapped.bytes().data(), 8, 512));
  EXPECT_EQ(swapped.bytes()[0], 0x00);
}

TEST(EepLinearize, BoundsOfTheLogAndItsRecords) {
  // A log that starts too close to the end.
  Image short_log(std::vector<uint8_t>(8, 0), 11);
  EXPECT_FALSE(eep_linearize(short_log.bytes().data(), 8, 11));
  EXPECT_FALSE(eep_linearize(short_log.bytes().data(), 100, 11));
  // A record that runs past the image's end.
  Image past(std::vector<uint8_t>(8, 0), 32);
  past.log(eepfiles::record(0, {1, 2, 3, 4, 5, 6}));  // 10 words from word 4: 28 bytes, fits
  EXPECT_TRUE(eep_linearize(Image(past).bytes().data(), 8, 32));
  past.put_word(4, 5);  // n = 5: 14 words
  EXPECT_FALSE(eep_linearize(past.bytes().data(), 8, 32));
  // A record whose destination and data lie past the image is skipped, and the next one applies.
  Image far(std::vector<uint8_t>(8, 0), 64);
  far.log(eepfiles::record(62, {0x1111, 0x2222})).log(eepfiles::record(0xFFFE, {0x3333, 0x4444}));
  far.log(eepfiles::record(2, {0x7777, 0x8888}));
  const std::vector<uint8_t> before = far.bytes();
  ASSERT_TRUE(eep_linearize(far.bytes().data(), 8, 64));
  EXPECT_EQ(far.bytes()[2], 0x77);
  EXPECT_EQ(std::vector<uint8_t>(far.bytes().begin() + 6, far.bytes().end()),
            std::vector<uint8_t>(before.begin() + 6, before.end()));
}

// ---- Maps, rules and the merge ------------------------------------------------------------------

class EepMerge : public ::testing::Test {
protected:
  void SetUp() override {
    engine_load();
    eep_list_create();
  }
  void TearDown() override {
    eep_list_free();
    engine_unload();
  }
  std::string write(const std::string& name, const std::string& text) {
    enginetest::write_file(Dir.file(name), text);
    return Dir.file(name);
  }
  void merge(const std::string& curr, const std::string& next, const std::string& dep, std::vector<uint8_t>& image,
             uint32_t length) {
    eep_load_curr_cfg(curr.c_str());
    eep_load_new_cfg(next.c_str());
    eep_load_dep(dep.c_str());
    eep_read_current(image.data(), length);
    eep_write_new(image.data(), length);
  }
  std::string listing() {
    EXPECT_TRUE(eep_write_listing(Dir.file("listing.csv").c_str()));
    return read_text(Dir.file("listing.csv"));
  }
  enginetest::ScopedRuntimeDir Runtime;
  enginetest::TempDir Dir;
};

TEST_F(EepMerge, EachItemGetsTheValueItsRulesGive) {
  const std::string curr = write("P_eep005.cfg", eepfiles::map_text({
                                                     {0x00, "U_INT", "eep_static_moved"},
                                                     {0x02, "U_CHAR", "eep_static_kept"},
                                                     {0x03, "S_CHAR", "eep_static_written"},
                                                     {0x04, "S_CHAR", "eep_static_signed"},
                                                     {0x05, "U_CHAR", "eep_static_dropped"},
                                                     {0x06, "U_LONG", "other_symbol"},
                                                 }));
  const std::string next = write("P_eep006.cfg", eepfiles::map_text({
                                                     {0x10, "U_INT", "eep_static_moved"},
                                                     {0x12, "U_INT", "eep_static_kept"},
                                                     {0x14, "U_CHAR", "eep_static_written"},
                                                     {0x15, "U_INT", "eep_static_signed"},
                                                     {0x18, "S_INT", "eep_static_new"},
                                                     {0x1A, "U_LONG", "eep_static_unknown_typed"},
                                                 }) + "001C GARBAGE eep_static_odd\r\n");
  const std::string dep = write("P_delta006.dep", eepfiles::dep_text({
                                                      {"C5", "eep_static_kept", 99},
                                                      {"N1", "eep_static_written", -3},
                                                      {"C5", "eep_static_not_an_item", 1},
                                                  }));
  std::vector<uint8_t> image(40, 0xEE);
  const std::vector<uint8_t> current{0x34, 0x12, 0x77, 0x05, 0xFF, 0x66, 1, 2, 3, 4};
  std::copy(current.begin(), current.end(), image.begin());
  merge(curr, next, dep, image, 40);
  EXPECT_EQ(eep_current_version(), 5);

  std::vector<uint8_t> expected(40, 0xEE);
  std::copy(current.begin(), current.end(), expected.begin());
  expected[0x10] = 0x34, expected[0x11] = 0x12;  // moved
  expected[0x12] = 0x77;                          // kept by C5 at version 5: one byte, its current type
  expected[0x14] = 0xFD;                          // the rule's value
  expected[0x15] = 0xFF;                          // -1 read as S_CHAR, written back as one byte
  for (int i = 0x18; i < 0x1E; ++i) expected[i] = 0;  // only in the new map: 0
  EXPECT_EQ(image, expected);
  EXPECT_EQ(listing(),
            "Index,cAdr,cVal,nAdr,nVal,Type,Update,notNew,pName\r\n"
            "     0,0x0005,     102,0xffff,       0,  U_CHAR,0,0,eep_static_dropped\r\n"
            "     1,0x0002,     119,0x0012,      99,  U_CHAR,0,1,eep_static_kept\r\n"
            "     2,0x0000,    4660,0x0010,       0,   U_INT,0,0,eep_static_moved\r\n"
            "     3,0xffff,       0,0x0018,       0,   S_INT,0,0,eep_static_new\r\n"
            "     4,0xffff,       0,0x001c,       0, Unknown,0,0,eep_static_odd\r\n"
            "     5,0x0004,      -1,0x0015,       0,  S_CHAR,0,0,eep_static_signed\r\n"
            "     6,0xffff,       0,0x001a,       0,  U_LONG,0,0,eep_static_unknown_typed\r\n"
            "     7,0x0003,       5,0x0014,      -3,  S_CHAR,1,0,eep_static_written\r\n");
}

TEST_F(EepMerge, RuleTokensAgainstTheVersionOfTheCurrentMapName) {
  struct Case {
    const char* curr_name;
    const char* token;
    bool keeps;
  } cases[] = {
      {"P_eep005.cfg", "C5", true},   {"P_eep004.cfg", "C5", false}, {"P_eep009.cfg", "N5", false},
      {"P_eep000.cfg", "C", true},    {"P_eep005.cfg", "C005", true}, {"P_eep005.cfg", "c5", false},
      {"P_map005.cfg", "C0", false},  // no version in the name: -1
      {"P_eep005.cfg", "C99999999999999", false},
  };
  for (const Case& c : cases) {
    const std::string curr = write(c.curr_name, eepfiles::map_text({{0, "U_CHAR", "eep_static_a"}}));
    const std::string next = write("new.cfg", eepfiles::map_text({{1, "U_CHAR", "eep_static_a"}}));
    const std::string dep = write("d.dep", eepfiles::dep_text({{c.token, "eep_static_a", 9}}));
    std::vector<uint8_t> image{0x42, 0x00};
    eep_list_create();
    merge(curr, next, dep, image, 2);
    EXPECT_EQ(image[1], c.keeps ? 0x42 : 9) << c.curr_name << " " << c.token;
  }
  // A later rule for the same symbol that keeps the value does not take back an earlier write.
  const std::string curr = write("P_eep005.cfg", eepfiles::map_text({{0, "U_CHAR", "eep_static_a"}}));
  const std::string next = write("new.cfg", eepfiles::map_text({{1, "U_CHAR", "eep_static_a"}}));
  const std::string dep = write("d.dep", eepfiles::dep_text({{"W", "eep_static_a", 9}, {"C1", "eep_static_a", 8}}));
  std::vector<uint8_t> image{0x42, 0x00};
  eep_list_create();
  merge(curr, next, dep, image, 2);
  EXPECT_EQ(image[1], 8);
}

TEST_F(EepMerge, FilesEndQuietlyAtTheirFirstBrokenLine) {
  const std::string curr = write("P_eep001.cfg", eepfiles::map_text({{0, "U_CHAR", "eep_static_a"}}) +
                                                     "0001 U_CHAR\r\n0002 U_CHAR eep_static_b\r\n");
  // A new map cut in the middle of its last line, without a line end.
  const std::string next = write("P_eep002.cfg", eepfiles::map_text({{4, "U_CHAR", "eep_static_a"}}) +
                                                     "\r\n0005 U_CHAR eep_static_b\r\n0006 U_CHA");
  const std::string dep = write("d.dep", "W eep_static_a 7\r\n# a comment ends the rules\r\nW eep_static_b 8\r\n");
  std::vector<uint8_t> image{1, 2, 3, 0, 0, 0, 0, 0};
  merge(curr, next, dep, image, 8);
  EXPECT_EQ(image, (std::vector<uint8_t>{1, 2, 3, 0, 7, 0, 0, 0}));
  const ItemList* items = eep_items();
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->count, 1);
  // A map line whose address and type are there but whose symbol is cut ends that map too.
  eep_list_create();
  write("P_eep003.cfg", eepfiles::map_text({{0, "U_CHAR", "eep_static_a"}}) + "0001 U_INT");
  eep_load_curr_cfg(Dir.file("P_eep003.cfg").c_str());
  EXPECT_EQ(eep_items()->count, 1);
}

TEST_F(EepMerge, LoadsOutOfOrderOrUnreadableLeaveTheCurrentValues) {
  const std::string curr = write("P_eep001.cfg", eepfiles::map_text({{0, "U_CHAR", "eep_static_a"}}));
  const std::string next = write("P_eep002.cfg", eepfiles::map_text({{1, "U_CHAR", "eep_static_a"}}));
  const std::string dep = write("d.dep", eepfiles::dep_text({{"W", "eep_static_a", 7}}));
  // The rules before the maps, and the new map before the current one, do nothing.
  eep_load_dep(dep.c_str());
  eep_load_new_cfg(next.c_str());
  EXPECT_EQ(eep_items()->count, 0);
  std::vector<uint8_t> image{5, 0};
  merge(curr, Dir.file("missing.cfg"), dep, image, 2);  // no new map: the rules are skipped too
  EXPECT_EQ(image, (std::vector<uint8_t>{5, 0}));
  eep_load_new_cfg(next.c_str());  // late, but in order now
  eep_load_dep(Dir.file("missing.dep").c_str());
  eep_read_current(image.data(), 2);
  eep_write_new(image.data(), 2);
  EXPECT_EQ(image, (std::vector<uint8_t>{5, 5}));
  eep_load_dep(dep.c_str());  // a rule file read after a missing one is still read once
  eep_write_new(image.data(), 2);
  EXPECT_EQ(image, (std::vector<uint8_t>{5, 7}));
}

TEST_F(EepMerge, ItemsAreReadAndWrittenOnlyWhole) {
  const std::string curr = write("P_eep001.cfg", eepfiles::map_text({
                                                     {0x0, "U_LONG", "eep_static_in"},
                                                     {0x6, "U_LONG", "eep_static_cut"},
                                                     {0x9, "U_CHAR", "eep_static_past"},
                                                 }));
  const std::string next = write("P_eep002.cfg", eepfiles::map_text({
                                                     {0x4, "U_LONG", "eep_static_in"},
                                                     {0x0, "U_LONG", "eep_static_cut"},
                                                     {0x8, "U_CHAR", "eep_static_past"},
                                                 }));
  const std::string dep = write("d.dep", eepfiles::dep_text({{"W", "eep_static_past", 0x55}}));
  std::vector<uint8_t> image{1, 2, 3, 4, 9, 9, 9, 9, 0xEE, 0xEE, 0xEE, 0xEE};
  // The image is 9 bytes, of which the first 8 are written back: the value at 6 is not wholly in
  // the image (read as 0), and the new address 8 lies past the part written.
  eep_load_curr_cfg(curr.c_str());
  eep_load_new_cfg(next.c_str());
  eep_load_dep(dep.c_str());
  eep_read_current(image.data(), 9);
  eep_write_new(image.data(), 8);
  EXPECT_EQ(image, (std::vector<uint8_t>{0, 0, 0, 0, 1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE}));
}

// The readers go through the host's file functions when it has installed them.
std::vector<std::string> g_opened;
void* h_open(const char* name, const char* mode) {
  g_opened.push_back(name);
  return std::fopen(name, mode);
}
int32_t h_seek(void* h, int32_t o, int32_t w) { return std::fseek(static_cast<FILE*>(h), o, w); }
int32_t h_tell(void* h) { return int32_t(std::ftell(static_cast<FILE*>(h))); }
int32_t h_close(void* h) { return std::fclose(static_cast<FILE*>(h)); }
int32_t h_eof(void* h) { return std::feof(static_cast<FILE*>(h)); }
uint32_t h_read(void* b, uint32_t s, uint32_t n, void* h) {
  return uint32_t(std::fread(b, s, n, static_cast<FILE*>(h)));
}
uint32_t h_write(const void* b, uint32_t s, uint32_t n, void* h) {
  return uint32_t(std::fwrite(b, s, n, static_cast<FILE*>(h)));
}
int32_t h_remove(const char* name) { return std::remove(name); }
char* h_gets(char* b, int32_t size, void* h) { return std::fgets(b, size, static_cast<FILE*>(h)); }
const FileFunctionTable kHostTable = {h_open, h_seek, h_tell, h_close, h_eof, h_read, h_write, h_remove, h_gets};

TEST_F(EepMerge, ReadsThroughTheHostsFileFunctions) {
  const std::string curr = write("P_eep001.cfg", eepfiles::map_text({{0, "U_CHAR", "eep_static_a"}}));
  const std::string next = write("P_eep002.cfg", eepfiles::map_text({{1, "U_CHAR", "eep_static_a"}}));
  const std::string dep = write("d.dep", eepfiles::dep_text({{"W", "eep_static_a", 7}}));
  g_opened.clear();
  Engine->FileFunctions = &kHostTable;
  std::vector<uint8_t> image{5, 0};
  merge(curr, next, dep, image, 2);
  Engine->FileFunctions = nullptr;
  EXPECT_EQ(image, (std::vector<uint8_t>{5, 7}));
  EXPECT_EQ(g_opened, (std::vector<std::string>{curr, next, dep}));
}

}  // namespace
