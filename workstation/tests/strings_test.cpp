// The string and number helpers: the settings reader's integer rule, the number fields' rule and the
// leading-number rule of the version texts.
#include <gtest/gtest.h>

#include "StrUtils.h"

// Leading blanks and a sign are accepted, but anything left after the digits rejects the whole
// text. Hex may fill all 32 bits and wraps to signed, so $FFFFFFFF is -1, while decimal 2147483648
// is refused as out of range.
TEST(Numbers, SettingsIntegerRule) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"42", true, 42},          {"-5", true, -5},          {"+7", true, 7},
      {"  12", true, 12},        {"0x1F", true, 31},        {"0X1f", true, 31},
      {"$1F", true, 31},         {"-$10", true, -16},       {"$FFFFFFFF", true, -1},
      {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},  {"$100000000", false, 0},  {"12abc", false, 0},
      {"42 ", false, 0},         {"", false, 0},            {"0x", false, 0},
      {"$", false, 0},           {"-", false, 0},           {"abc", false, 0},
  };
  for (const Case& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
    // No valid case has the value 99, so the default can't be mistaken for a parsed number.
    EXPECT_EQ(StrToIntDef(c.text, 99), c.ok ? c.value : 99) << c.text;
  }
}

// After 0x, reading stops at the first non-hex character or after eight digits, so 0x12G4 gives
// 0x12 and 0x123456789 drops its 9. Texts without that prefix match the settings rule, with 0 for
// a failure.
TEST(Numbers, NumberFieldRule) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"0x1F", 31}, {"0X1f", 31},   {"0x", 0},     {"0x12G4", 0x12}, {"0x123456789", 0x12345678},
      {"0x:1", 0},  {"42", 42},     {"-5", 0xFFFFFFFBu}, {"abc", 0},  {"42 ", 0},
      {"0xFFFFFFFF", 0xFFFFFFFFu}, {"$10", 16},
  };
  for (const Case& c : cases) EXPECT_EQ(static_cast<uint32_t>(ParseNumber(c.text)), c.value) << c.text;
}

// Reading stops at the first character that can't continue the number, so 2.26 gives 2, and values
// too large are clamped to the int32_t limits instead of wrapping.
TEST(Numbers, LeadingNumber) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"2.26.QLM5.6", 2}, {"3.01", 3}, {" +4.0", 4}, {"-1", -1}, {"X3", 0}, {"", 0},
      {"99999999999999999999", INT32_MAX}, {"-99999999999999999999", INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(LeadingInt(c.text), c.value) << c.text;
}

TEST(Strings, TrimCaseAndPaths) {
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_TRUE(SameText("readonlyMMI", "READONLYmmi"));
  EXPECT_TRUE(StartsText("usb", "USB3"));
  // The dot in k.d belongs to a directory, so the extension is appended rather than replacing
  // everything after that dot.
  EXPECT_EQ(ChangeFileExt("/opt/k.d/Kestrion", ".ini"), "/opt/k.d/Kestrion.ini");
  EXPECT_EQ(ChangeFileExt("/opt/Kestrion.exe", ".ini"), "/opt/Kestrion.ini");
  EXPECT_EQ(ChangeFileExt("c:\\tools.d\\Kestrion", ".chm"), "c:\\tools.d\\Kestrion.chm");
  // Both slash kinds count as separators, even mixed in one path, and the path part keeps its last
  // one.
  EXPECT_EQ(ExtractFileName("c:\\fw/phone.fls"), "phone.fls");
  EXPECT_EQ(ExtractFilePath("c:\\fw/phone.fls"), "c:\\fw/");
  EXPECT_EQ(ExtractFileExt("/a.b/file"), "");
  EXPECT_EQ(ExtractFileExt("/a/file.DFAT"), ".DFAT");
}
