// The text side of the MES client: reply rules, code pages, cuts at character boundaries, argument
// copies, escaping and the two list splitters.
#include <gtest/gtest.h>

#include <cstdlib>

#include "codepage.h"
#include "httppost.h"
#include "replyrules.h"
#include "requestdoc.h"

using namespace floorlink;

// Tables of inputs and expected results pin down the client's text functions without any server or
// network. Non-ASCII text is written as byte escapes, so the expected bytes do not depend on the
// encoding of this source. Some literals are split right after an escape, because a hex escape
// would otherwise swallow a following letter such as b. The host code page test changes the
// process environment, which the tests after it share.
TEST(ReplyRules, SubstringRulesInTheirOrder) {
  struct Case {
    const char* reply;
    const char* tag;
    // False also when the closing tag comes first, when the opening tag has attributes, or when an
    // SFDM_ERROR token stands beside a complete T element.
    bool found;
    // When found, the text from the first opening tag to the first closing tag; otherwise the
    // whole reply without line breaks and error tokens.
    std::string text;
  } cases[] = {
      {"<R><T>v</T></R>", "T", true, "v"},
      {"<T></T>", "T", true, ""},
      {"a\r\n<T>x\ny\r</T>\n", "T", true, "xy"},
      {"</T><T>v</T>", "T", false, "</T><T>v</T>"},
      {"x\r\ny", "T", false, "xy"},
      {"", "T", false, ""},
      {"<T a=\"1\">v</T>", "T", false, "<T a=\"1\">v</T>"},
      {"<T/>", "T", false, "<T/>"},
      {"<T><T>a</T>b</T>", "T", true, "<T>a"},
      {"<T>a&amp;b</T>", "T", true, "a&amp;b"},
      {"<NUMBER_STORE>s</NUMBER_STORE><NUMBER>7</NUMBER>", "NUMBER", true, "7"},
      {"<INC_DATE_TIME>d</INC_DATE_TIME>", "DATE_TIME", false, "<INC_DATE_TIME>d</INC_DATE_TIME>"},
      {"pre<SFDM_ERROR><MESSAGE>bad\r\n</MESSAGE></SFDM_ERROR>post", "T", false, "prebadpost"},
      {"<T>v</T><SFDM_ERROR>x</SFDM_ERROR>", "T", false, "<T>v</T>x"},
      // One pass per token: a token formed by a removal stays.
      {"<SFDM<SFDM_ERROR>_ERROR>", "T", false, "<SFDM_ERROR>"},
      {"<SFDM_ERROR><MES<MESSAGE>SAGE>m", "T", false, "<MESSAGE>m"},
  };
  for (const Case& c : cases) {
    const ReplyOutcome r = applyReplyRules(c.reply, c.tag);
    EXPECT_EQ(r.found, c.found) << c.reply;
    EXPECT_EQ(r.text, c.text) << c.reply;
  }
}

// Counting resumes after the end of a match: in "aaaa" the matches start at 0 and 2, not at 1.
TEST(ReplyRules, OccurrencesDoNotOverlap) {
  EXPECT_EQ(countOccurrences("\"a\"a\"a\"", "\"a\""), 2u);
  EXPECT_EQ(countOccurrences("aaaa", "aa"), 2u);
  // An empty token has no length to advance by, so it is defined to count zero.
  EXPECT_EQ(countOccurrences("abc", ""), 0u);
}

// One "?" replaces a whole character, so the four-byte emoji gives a single one.
TEST(CodePage, Utf8ToGbkReplacesWhatGbkLacks) {
  struct Case {
    std::string utf8, gbk;
  } cases[] = {
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},  // 中文
      {"a\xFF" "b", "a?b"},                              // invalid byte
      {"\xF0\x9F\x98\x80", "?"},                         // outside the BMP: one character
      {"\xE0\xB8\x81", "?"},                             // Thai, not in GBK
      {std::string("ab\0cd", 5), "ab"},                  // up to the first NUL
  };
  for (const Case& c : cases) EXPECT_EQ(convertUtf8To(c.utf8, "GBK"), c.gbk) << c.utf8;
}

// One replacement stands for the longest start of a valid character. F0 9F 98 is such a start and
// gives one; E0 80 already fails at its second byte, so E0 80 80 gives three.
TEST(CodePage, LenientUtf8DecoderReplacesMaximalInvalidSubparts) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\xE4\xB8", fffd},                             // cut-off character at the end
      {"\xF0\x9F\x98" "A", fffd + "A"},               // cut-off four-byte character
      {"\xE0\x80\x80", fffd + fffd + fffd},           // overlong
      {"\xC0\xAF", fffd + fffd},                      // overlong two-byte form
      {"\xED\xA0\x80", fffd + fffd + fffd},           // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
  };
  for (const Case& c : cases) EXPECT_EQ(convertUtf8To(c.in, "UTF-8"), c.out) << c.in;
}

TEST(CodePage, UnknownCodePageGivesEmptyText) { EXPECT_EQ(convertUtf8To("abc", "NO-SUCH-CODESET"), ""); }

TEST(CodePage, HostCodePageFromOverrideOrLocale) {
  setenv("FLOORLINK_CODESET", "GBK", 1);
  EXPECT_EQ(hostCodeset(), "GBK");
  // The override must go first, or it would decide the locale cases below as well.
  unsetenv("FLOORLINK_CODESET");
  unsetenv("LC_CTYPE");
  unsetenv("LANG");
  for (const char* locale : {"C", "POSIX", "C.UTF-8", "xx_NOT.INSTALLED"}) {
    setenv("LC_ALL", locale, 1);
    EXPECT_EQ(hostCodeset(), "UTF-8") << locale;
  }
  unsetenv("LC_ALL");
}

TEST(CodePage, CutsOnlyAtCharacterBoundaries) {
  struct Case {
    std::string text;
    std::size_t max;
    const char* codeset;
    // The longest length up to max that splits no character. In a D6 D0 b, a max of 2 falls inside
    // the pair and backs off to 1, while 3 ends just after it.
    std::size_t cut;
  } cases[] = {
      {"a\xD6\xD0" "b", 2, "GBK", 1},
      {"a\xD6\xD0" "b", 3, "GBK", 3},
      {"a\xD6\x41" "b", 2, "GBK", 1},  // the trail byte of a GBK character can be ASCII
      {"\x80\x80" "ab", 1, "GBK", 1},  // bytes that start no character count one each
      {"a\xE4\xB8\xAD" "b", 2, "UTF-8", 1},
      {"a\xE4\xB8\xAD" "b", 3, "UTF-8", 1},
      {"a\xE4\xB8\xAD" "b", 4, "UTF-8", 4},
      {"a\x80\x80\x80\x80\x80", 3, "UTF-8", 3},
      {"short", 10, "GBK", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(characterBoundary(c.text, c.max, c.codeset), c.cut) << c.text << " " << c.max;
}

TEST(RequestDocument, ArgumentCopiesLoseTrailingWhiteSpaceOnly) {
  EXPECT_EQ(argument("  a b \t\r\n\v\f"), "  a b");
  // A null pointer turns into visible text, unlike an empty string, which stays empty.
  EXPECT_EQ(argument(nullptr), "(null)");
  EXPECT_EQ(argument(""), "");
  EXPECT_EQ(argument("\xD6\xD0 "), "\xD6\xD0");
}

TEST(RequestDocument, EscapingThenFormEncoding) {
  EXPECT_EQ(element("ID", "S1"), "<ID>S1</ID>");
  EXPECT_EQ(element("ID", "a&<b>"), "<ID>a&amp;&lt;b&gt;</ID>");
  // Only %, & and + are encoded: a bare & would end the form field, and a + would be read back as
  // a space.
  EXPECT_EQ(formBody("<A>%&+ ;=?</A>"), "message=<A>%25%26%2B ;=?</A>");
  // XML escaping comes first: a&b+c becomes a&amp;b+c, then its & becomes %26 and its + becomes
  // %2B.
  EXPECT_EQ(formBody(element("X", "a&b+c")), "message=<X>a%26amp;b%2Bc</X>");
  EXPECT_EQ(formBody("<A>\xD6\xD0</A>"), "message=<A>\xD6\xD0</A>");
}

// The item count is the number of semicolons plus one, so even an empty list gives one empty item.
TEST(RequestDocument, SfcListKeepsEmptyItems) {
  struct Case {
    const char* list;
    std::vector<std::string> items;
  } cases[] = {
      {"", {""}}, {"A;B", {"A", "B"}}, {"A;", {"A", ""}}, {";;", {"", "", ""}}, {"A ; B", {"A ", " B"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitSfcList(c.list), c.items) << c.list;
}

// An item without a colon is a value with an empty name, and colons after the first belong to the
// value.
TEST(RequestDocument, MeasuresDropEmptyItemsAndSplitAtFirstColon) {
  using M = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* list;
    M measures;
  } cases[] = {
      {"a:1;b:2", {{"a", "1"}, {"b", "2"}}},
      {";a:1;;b:2;", {{"a", "1"}, {"b", "2"}}},
      {"x", {{"", "x"}}},
      {"a:b:c", {{"a", "b:c"}}},
      {":v", {{"", "v"}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitMeasures(c.list), c.measures) << c.list;
}

TEST(Transport, NulCutsOnlyTheRestOfItsPiece) {
  // Three full pieces of 2048 bytes and a last one of 10.
  std::string raw(3 * 2048 + 10, 'x');
  raw[100] = '\0';
  raw[2048 + 5] = '\0';
  raw[2 * 2048] = '\0';  // a piece that starts with NUL adds nothing
  const std::string cut = cutPiecesAtNul(raw);
  // The first piece keeps 100 bytes, the second 5, the third none and the last all 10, so a NUL
  // never affects the pieces after its own.
  EXPECT_EQ(cut, std::string(100, 'x') + std::string(5, 'x') + std::string(10, 'x'));
  EXPECT_EQ(cutPiecesAtNul("abc"), "abc");
  EXPECT_EQ(cutPiecesAtNul(""), "");
}
