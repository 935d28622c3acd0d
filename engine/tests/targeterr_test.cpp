// Decoding the boot loader's error reports into names, line and detail.
#include "targeterr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Checks how raw error reports become names, numbers and detail bytes, and then printed lines.
// report() and words() build the input bytes; decode() and lines_of() run the decoder, the latter
// passing its result on to tgt_report_lines and collecting the output. The decoding tests look at
// the fields of TgtErrorText, while the line tests compare whole texts, including order and
// newlines.
std::vector<uint8_t> report(uint32_t module, uint16_t line, uint16_t function, std::vector<uint8_t> detail = {}) {
  std::vector<uint8_t> r(8 + detail.size());
  const uint8_t header[8] = {uint8_t(module), uint8_t(module >> 8), uint8_t(module >> 16), uint8_t(module >> 24),
                             uint8_t(line),   uint8_t(line >> 8),   uint8_t(function),     uint8_t(function >> 8)};
  std::memcpy(r.data(), header, 8);
  for (size_t i = 0; i < detail.size(); ++i) r[8 + i] = detail[i];
  return r;
}

TgtErrorText decode(const std::vector<uint8_t>& r) {
  TgtErrorText t;
  // Filling the result with a non-zero pattern makes a field the decoder forgets to write, or a
  // name it leaves unterminated, show up in the comparisons.
  std::memset(&t, 0x5A, sizeof t);
  tgt_decode_error(r.data(), r.size(), t);
  return t;
}

TEST(TargetErrorDecode, NamesLineAndModuleNumber) {
  struct Case {
    uint32_t module;
    uint16_t function;
    uint16_t line;
    const char* module_name;
    const char* function_name;
  };
  const Case cases[] = {
      {7, 2, 300, "7", "2"},                      // unknown module: both in hexadecimal
      {0, 0, 1, "cfi", "cfi_get_flash_id"},
      {0, 22, 2, "cfi", "cfi_read_Esn_Amd"},
      {0, 23, 3, "cfi", "17"},
      {1, 0, 12, "flash", "flash_Init"},
      {1, 23, 4, "flash", "flash_get_cfi_error_inf"},
      {1, 24, 5, "flash", "18"},
      {2, 1, 6, "prot", "1"},                     // prot has no function names
      {3, 4, 7, "ebl", "ebl_main"},
      {3, 5, 8, "ebl", "5"},
      {4, 0x1F, 65535, "platform_cnf", "1f"},
      {0xABCD, 0xBEEF, 9, "abcd", "beef"},
  };
  for (const Case& c : cases) {
    TgtErrorText t = decode(report(c.module, c.line, c.function, std::vector<uint8_t>(36)));
    EXPECT_STREQ(t.module_name, c.module_name) << c.module;
    EXPECT_STREQ(t.function_name, c.function_name) << c.module << "/" << c.function;
    EXPECT_EQ(t.line, c.line);
    // Only the low byte of the module is kept in the number: 0xABCD gives 0xCD, although the name
    // shows all of "abcd".
    EXPECT_EQ(t.module_number, uint8_t(c.module));
  }
}

TEST(TargetErrorDecode, OnlyTheReportsModuleDetailIsReplaced) {
  // The three details have different lengths and contents, so bytes copied into the wrong area
  // would be noticed.
  std::vector<uint8_t> flash(36), cfi(32), ebl = {0x34, 0x12};
  for (size_t i = 0; i < flash.size(); ++i) flash[i] = uint8_t(0x80 + i);
  for (size_t i = 0; i < cfi.size(); ++i) cfi[i] = uint8_t(0x10 + i);

  // One result is reused for all four reports, as the test is about what survives from earlier
  // ones. Names and line follow the last report, while each detail area keeps the bytes of its own
  // module.
  TgtErrorText t = {};
  auto r = report(1, 10, 0, flash);
  tgt_decode_error(r.data(), r.size(), t);
  r = report(0, 11, 0, cfi);
  tgt_decode_error(r.data(), r.size(), t);
  r = report(3, 12, 0, ebl);
  tgt_decode_error(r.data(), r.size(), t);
  r = report(7, 13, 0, std::vector<uint8_t>(36, 0xCC));  // no detail area of its own
  tgt_decode_error(r.data(), r.size(), t);

  EXPECT_EQ(std::vector<uint8_t>(t.flash_detail, t.flash_detail + 36), flash);
  EXPECT_EQ(std::vector<uint8_t>(t.cfi_detail, t.cfi_detail + 32), cfi);
  EXPECT_EQ(std::vector<uint8_t>(t.ebl_detail, t.ebl_detail + 2), ebl);
  EXPECT_STREQ(t.module_name, "7");
  EXPECT_EQ(t.line, 13u);
}

TEST(TargetErrorDecode, ShortReportReadsNothingBehindIt) {
  // The payload sits in a larger buffer whose later bytes are not part of the report.
  std::vector<uint8_t> buffer = report(1, 77, 13, {0x11, 0x22, 0x33});
  // Taken before the resize: the report is 8 + 3 = 11 bytes, and the 0xEE bytes after it must not
  // turn up in the result.
  const size_t length = buffer.size();
  buffer.resize(64, 0xEE);
  TgtErrorText t;
  std::memset(&t, 0x5A, sizeof t);
  tgt_decode_error(buffer.data(), length, t);
  EXPECT_STREQ(t.function_name, "flash_program");
  // The 33 detail bytes the report lacks must be zero, not the 0x5A the result was filled with.
  std::vector<uint8_t> expected(36, 0);
  expected[0] = 0x11, expected[1] = 0x22, expected[2] = 0x33;
  EXPECT_EQ(std::vector<uint8_t>(t.flash_detail, t.flash_detail + 36), expected);

  // An empty report decodes as module 0, function 0, line 0 with no detail.
  tgt_decode_error(buffer.data(), 0, t);
  EXPECT_STREQ(t.module_name, "cfi");
  EXPECT_STREQ(t.function_name, "cfi_get_flash_id");
  EXPECT_EQ(t.line, 0u);
  EXPECT_EQ(std::vector<uint8_t>(t.cfi_detail, t.cfi_detail + 32), std::vector<uint8_t>(32, 0));
}

// Numbers without a name give a null pointer, so a caller must test for it before printing. The
// ebl names stop at 6, but 0xFFFF has one of its own.
TEST(TargetErrorDecode, StateNames) {
  EXPECT_STREQ(tgt_flash_state_name(0), "Flash_idle_state");
  EXPECT_STREQ(tgt_flash_state_name(3), "Flash_error_state");
  EXPECT_EQ(tgt_flash_state_name(4), nullptr);
  EXPECT_STREQ(tgt_ebl_state_name(0), "ebl_state_running");
  EXPECT_STREQ(tgt_ebl_state_name(3), "ebl_state_stop_range_check_fail");
  EXPECT_STREQ(tgt_ebl_state_name(6), "ebl_state_prot_conf_error");
  EXPECT_STREQ(tgt_ebl_state_name(0xFFFF), "ebl_state_not_valid");
  EXPECT_EQ(tgt_ebl_state_name(7), nullptr);
  EXPECT_EQ(tgt_ebl_state_name(9), nullptr);
}

std::vector<std::string> lines_of(const std::vector<uint8_t>& r) {
  TgtErrorText t = {};
  tgt_decode_error(r.data(), r.size(), t);
  std::vector<std::string> lines;
  // The lambda captures nothing, so it converts to a plain function pointer, and the vector
  // travels through the context argument. Each call adds one element, even when its text contains
  // newlines, and the text is copied.
  tgt_report_lines(t, [](void* context, const char* line) {
    static_cast<std::vector<std::string>*>(context)->push_back(line);
  }, &lines);
  return lines;
}

std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> bytes;
  for (uint32_t v : values)
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
  return bytes;
}

TEST(TargetErrorLines, CfiReport) {
  // Seven words fill bytes 0 to 27. The last data follows at byte 28 as a 16-bit value, so EF BE
  // prints as 0xBEEF, and two zeros complete the 32 bytes. It is printed before the address from
  // byte 12, and the three zero words give no line.
  std::vector<uint8_t> detail = words({0x00A0, 0x00B1, 0x12C2, 0x00400000, 0, 0, 0});
  detail.push_back(0xEF), detail.push_back(0xBE);  // last data
  detail.push_back(0), detail.push_back(0);
  EXPECT_EQ(lines_of(report(0, 412, 11, detail)),
            (std::vector<std::string>{"\nError in EBL target",
                                      "Target file name: cfi.\nFunction: cfi_erase_sector.\nLine:   412",
                                      "First last DQ status: 0x00A0", "Second last DQ status: 0x00B1",
                                      "Third  last DQ status: 0x12C2", "Last data: 0xBEEF",
                                      "First Last address: 0x00400000\n"}));
}

TEST(TargetErrorLines, FlashReportInItsOrder) {
  // Each address carries its word's index in its fourth hexadecimal digit, so the expected lines
  // show where a value came from: word 6 is printed before word 5. The state byte sits at offset
  // 32, behind the eight words.
  std::vector<uint8_t> detail = words({0xA0000000, 0xA0010000, 0xA0020000, 0xA0030000, 0xA0040000, 0xA0050000,
                                       0xA0060000, 0xA0070000});
  detail.push_back(2);  // programming
  detail.resize(36);
  EXPECT_EQ(lines_of(report(1, 99, 13, detail)),
            (std::vector<std::string>{"\nError in EBL target",
                                      "Target file name: flash.\nFunction: flash_program.\nLine:   99",
                                      "\nFlash root address: 0xA0000000", "Flash start address: 0xA0010000",
                                      "Flash address: 0xA0020000", "Flash correction address: 0xA0030000",
                                      "Flash erase address: 0xA0040000",
                                      "Flash erase next address: 0xA0060000",  // the second one first
                                      "Flash erase next address: 0xA0050000",
                                      "Flash erase sec address: 0xA0070000", "state: Flash_program_state\n"}));
}

TEST(TargetErrorLines, StateLines) {
  struct Case {
    uint32_t module;
    std::vector<uint8_t> detail;
    const char* last_line;
  };
  std::vector<uint8_t> flash4(36);
  // 4 is the first flash state without a name, so the line falls back to the decimal number.
  flash4[32] = 4;
  const Case cases[] = {
      {1, flash4, "state: 4\n"},
      {3, {0xFF, 0xFF}, "state: ebl_state_not_valid\n"},
      {3, {0x09, 0x00}, "state: 9\n"},
      {3, {0x04, 0x00}, "state: ebl_state_flash_error\n"},
      {3, {0x00, 0x01}, "state: 256\n"},
  };
  // Only the last line is compared, as the state closes the output for both modules. The bytes 00
  // 01 must give 256: reading just the low byte would give state 0, which has a name.
  for (const Case& c : cases) EXPECT_EQ(lines_of(report(c.module, 1, 0, c.detail)).back(), c.last_line);
}

TEST(TargetErrorLines, OtherModulesGiveNoDetailLines) {
  EXPECT_EQ(lines_of(report(7, 300, 2)),
            (std::vector<std::string>{"\nError in EBL target", "Target file name: 7.\nFunction: 2.\nLine:   300"}));
  // Modules 2 and 4 have names but still produce just the heading and the block with file,
  // function and line.
  EXPECT_EQ(lines_of(report(2, 5, 1)).size(), 2u);
  EXPECT_EQ(lines_of(report(4, 5, 1)).size(), 2u);
}

}  // namespace
