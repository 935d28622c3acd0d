// Message tables and formatter: every text against the expected list, plain and coded forms,
// arguments of every type, and the 399-character bound.
#include "messages.h"

#include "core.h"
#include "engine_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>

namespace {

// The expected texts, written apart from the engine's tables.
std::map<std::pair<char, int>, std::string> load_expected() {
  // The key is the table's letter and the message number, so a line made of E, tab, 55, tab and a
  // text is stored under {'E', 55}.
  std::map<std::pair<char, int>, std::string> texts;
  std::ifstream in(ZELK_TEST_SOURCE_DIR "/data/message_texts.tsv");
  std::string line;
  while (std::getline(in, line)) {
    // Empty lines and lines that start with # are notes in the data file and carry no text.
    if (line.empty() || line[0] == '#') continue;
    auto tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    // Only the first two tabs separate fields. Everything after the second belongs to the text,
    // further tabs included.
    std::string raw = line.substr(tab2 + 1), text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        char e = raw[++i];
        // After a backslash, n and r become line feed and carriage return, and another character
        // stands for itself, so a doubled backslash gives a single one. A backslash at the very
        // end of a line has nothing to escape and is kept.
        text += e == 'n' ? '\n' : e == 'r' ? '\r' : e;
      } else {
        text += raw[i];
      }
    }
    texts[{line[0], std::stoi(line.substr(tab1 + 1, tab2 - tab1 - 1))}] = text;
  }
  return texts;
}

// The coded-messages setting lives in the loaded engine's state.
class Messages : public ::testing::Test {
 protected:
  void SetUp() override { engine_load(); }
  void TearDown() override { engine_unload(); }
  // As a member it is built before SetUp loads the engine and destroyed after TearDown unloads it,
  // so the directory is there for the engine's whole life.
  enginetest::ScopedRuntimeDir runtime_;
};

TEST_F(Messages, EveryTextIsExactAndUnlistedEntriesAreEmpty) {
  auto expected = load_expected();
  // Stops the test early if the data file is not found: a stream that failed to open yields no
  // lines, and the empty map would make each real text look wrong.
  ASSERT_EQ(expected.size(), 184u);
  struct Table {
    char tag;
    int kind;
    std::size_t count;
  };
  for (Table t : {Table{'E', MSG_KIND_ERROR, 300}, Table{'I', MSG_KIND_INFO, 299}}) {
    // Goes through every number of the table and not just the listed ones, so a text that sits in
    // the engine's table but not in the data file is caught as well.
    for (std::size_t i = 0; i < t.count; ++i) {
      auto it = expected.find({t.tag, static_cast<int>(i)});
      std::string want = it == expected.end() ? "" : it->second;
      EXPECT_EQ(msg_template(t.kind, i), want) << t.tag << i;
    }
  }
  EXPECT_EQ(ErrorTexts.size(), 300u);
  EXPECT_EQ(InfoTexts.size(), 299u);
  // An unknown kind, or the first number past the end of a table, gives an empty string and never
  // a null pointer, so callers can use the result without a check.
  EXPECT_STREQ(msg_template(MSG_KIND_OS, 2), "");
  EXPECT_STREQ(msg_template(7, 0), "");
  EXPECT_STREQ(msg_template(MSG_KIND_ERROR, 300), "");
  EXPECT_STREQ(msg_template(MSG_KIND_INFO, 299), "");
}

TEST_F(Messages, PlainForm) {
  EXPECT_STREQ(msg_format(MSG_KIND_ERROR, 55, 7), "Can not delete the non-existing channel 7.");
  EXPECT_STREQ(msg_format(MSG_KIND_INFO, 78, "V", 8, 5), "EBL version: V 8.5");
  EXPECT_STREQ(msg_format(MSG_KIND_INFO, 150, "flash", "flash_Init", 12),
               "Target file name: flash.\nFunction: flash_Init.\nLine:   12");
  EXPECT_STREQ(msg_format(MSG_KIND_INFO, 67, 1, 5), "Process time was 1 min 5 sec.");
  EXPECT_STREQ(msg_format(MSG_KIND_INFO, 52), "Start boot process.");
  // The case and width of hexadecimal values belong to each message: this one pads to four
  // upper-case digits, while the file size text further down uses eight lower-case ones.
  EXPECT_STREQ(msg_format(MSG_KIND_ERROR, 71, 0x1a2bu, 0xffffu), "Expected checksum 1A2B got FFFF");
  EXPECT_STREQ(msg_format(MSG_KIND_ERROR, 72, 0x12u, 0xDEADBEEFu),
               "File split-ID 00000012 does not match target DEADBEEF");
  EXPECT_STREQ(msg_format(MSG_KIND_ERROR, 83, 0xABCu, 0x1000000u),
               "The file size 0x00000abc does not match the target flash size 0x01000000");
  EXPECT_STREQ(msg_format(MSG_KIND_INFO, 155, 0xA0000000u), "First Last address: 0xA0000000\n");
  EXPECT_STREQ(msg_format(MSG_KIND_ERROR, 106, "/tmp/x.bin"), "Cannot write to file: \"/tmp/x.bin\".");
  EXPECT_STREQ(msg_format(MSG_KIND_ERROR, 218, 0x11), "Boot sequence handler can not boot device (chipset id 0x11 not supported ).");
  EXPECT_STREQ(msg_format(MSG_KIND_ERROR, 61, "C:\\a.fls"), "File C:\\a.fls not found.");
  EXPECT_STREQ(msg_format(MSG_KIND_ERROR, 70, "boot.fls", "sw.fls"),
               "The memory map does not match between files boot.fls and sw.fls");
  EXPECT_STREQ(msg_format(MSG_KIND_ERROR, 265, 5, 2097), "WIN32 Comport error 5. Line 2097");
  EXPECT_STREQ(msg_format(MSG_KIND_INFO, 87, 4096), "Package length is 4096");
  // A std::uint8_t is a character type in C++, but here it must print as the number 0B and not as
  // a control character.
  EXPECT_STREQ(msg_format(MSG_KIND_INFO, 79, static_cast<std::uint8_t>(0x0B)), "Boot mode is: 0B");
  EXPECT_STREQ(msg_format(MSG_KIND_ERROR, 1), "");
  // A std::string is taken as text too. The temporary lives until the end of the whole statement,
  // long enough for the formatter to read it.
  EXPECT_STREQ(msg_format(MSG_KIND_ERROR, 0, std::string("ZELK_DL_upload_eep_file")),
               "Function ZELK_DL_upload_eep_file is not yet implemented.");
}

TEST_F(Messages, ArgumentsKeepTheirTypes) {
  // A 64-bit value keeps its low 32 bits; a missing argument prints as 0 or "";
  // a number where a text belongs prints "" and never reads through it.
  EXPECT_STREQ(msg_format(MSG_KIND_INFO, 80, 0x1'2345'6789ull), "Flash ID is: 23456789");
  EXPECT_STREQ(msg_format(MSG_KIND_INFO, 67, -1, 5), "Process time was -1 min 5 sec.");
  EXPECT_STREQ(msg_format(MSG_KIND_INFO, 67), "Process time was 0 min 0 sec.");
  EXPECT_STREQ(msg_format(MSG_KIND_ERROR, 61, 1234), "File  not found.");
  EXPECT_STREQ(msg_format(MSG_KIND_ERROR, 61, static_cast<const char*>(nullptr)), "File  not found.");
  EXPECT_STREQ(msg_format(MSG_KIND_ERROR, 55, 7, "extra", 9), "Can not delete the non-existing channel 7.");
  char name[] = "mutable.fls";
  EXPECT_STREQ(msg_format(MSG_KIND_INFO, 59, name), "Start downloading from file mutable.fls.");
}

TEST_F(Messages, CodedForm) {
  // The coded form is the kind, the number, and then each conversion followed by its value, all
  // joined by bars. Kinds appear as 0 for errors, 1 for system errors and 2 for information.
  msg_set_coded(true);
  EXPECT_TRUE(msg_coded());
  EXPECT_STREQ(msg_format(MSG_KIND_ERROR, 55, 7), "0|55|%d|7");
  EXPECT_STREQ(msg_format(MSG_KIND_INFO, 67, 1, 5), "2|67|%d|1|%d|5");
  EXPECT_STREQ(msg_format(MSG_KIND_ERROR, 61, "C:\\a.fls"), "0|61|%s|C:\\a.fls");
  // Values are still formatted by their own conversion, so 0x12 is written as 00000012 and not as
  // 12.
  EXPECT_STREQ(msg_format(MSG_KIND_ERROR, 72, 0x12u, 0xDEADBEEFu), "0|72|%08X|00000012|%08X|DEADBEEF");
  EXPECT_STREQ(msg_format(MSG_KIND_INFO, 150, "flash", "flash_Init", 12), "2|150|%s|flash|%s|flash_Init|%d|12");
  EXPECT_STREQ(msg_format(MSG_KIND_OS, 2), "1|2");
  // Entry 299 has no text, and its plain form would be empty. In coded form the kind and number
  // still come through.
  EXPECT_STREQ(msg_format(MSG_KIND_ERROR, 299), "0|299");
  EXPECT_STREQ(msg_format(MSG_KIND_INFO, 52), "2|52");
  msg_set_coded(false);
  EXPECT_STREQ(msg_format(MSG_KIND_ERROR, 55, 7), "Can not delete the non-existing channel 7.");

  // A new engine starts plain, and without an engine the texts are plain.
  msg_set_coded(true);
  engine_unload();
  EXPECT_FALSE(msg_coded());
  EXPECT_STREQ(msg_format(MSG_KIND_INFO, 52), "Start boot process.");
  // With no engine loaded there is nowhere to keep the setting, so the call has no effect and is
  // not remembered for the next engine.
  msg_set_coded(true);
  EXPECT_FALSE(msg_coded());
  // Besides the check that follows, this gives TearDown an engine to unload.
  engine_load();
  EXPECT_FALSE(msg_coded());
}

TEST_F(Messages, SystemTexts) {
  const std::string no_such_file = os_error_text(2);
  EXPECT_FALSE(no_such_file.empty());
  EXPECT_EQ(msg_format(MSG_KIND_OS, 2), no_such_file);
  // 0x10002 with its upper half removed is 2, so both calls must give the same text.
  EXPECT_EQ(msg_format(MSG_KIND_OS, 0x10002), no_such_file);  // only the low 16 bits count
  // A number unknown to the system still gives a usable text that contains the number.
  EXPECT_STREQ(msg_format(MSG_KIND_OS, 4000), "Unknown OS API error code: 4000");
  EXPECT_STREQ(msg_format(MSG_KIND_OS, 2, "ignored"), no_such_file.c_str());
}

TEST_F(Messages, LongArgumentsAreCutAt399) {
  std::string longname(1000, 'a');
  for (bool coded : {false, true}) {
    msg_set_coded(coded);
    for (const char* text : {msg_format(MSG_KIND_ERROR, 61, longname.c_str()),
                             msg_format(MSG_KIND_ERROR, 70, longname.c_str(), longname.c_str()),
                             msg_format(MSG_KIND_INFO, 150, longname.c_str(), "f", 1)}) {
      // msg_format returns one shared buffer and not a new string. A caller that needs a text
      // beyond the next msg_format call has to copy it, for instance with msg_copy_text.
      EXPECT_EQ(text, dl_message_buffer());
      EXPECT_EQ(std::strlen(text), 399u);
    }
  }
  msg_set_coded(false);
  // Cut inside the literal text after a conversion, too.
  std::string name(380, 'b');
  std::string want = "File " + name + " not found.";
  EXPECT_EQ(std::string(msg_format(MSG_KIND_ERROR, 61, name.c_str())), want.substr(0, 399));
}

TEST_F(Messages, CopyTextIsBounded) {
  // 399 characters and the closing zero fill this exactly. msg_copy_text gets no size, so a
  // destination must have room for 400 bytes.
  char dest[400];
  // Leaves no zero byte in the buffer, so the strlen below finds an end only if msg_copy_text
  // wrote one.
  std::memset(dest, 'x', sizeof dest);
  std::string longtext(1000, 'c');
  msg_copy_text(dest, longtext.c_str());
  EXPECT_EQ(std::strlen(dest), 399u);
  // A null source empties the destination instead of leaving the old text in it. A null
  // destination, tried last, is simply ignored.
  msg_copy_text(dest, nullptr);
  EXPECT_STREQ(dest, "");
  msg_copy_text(dest, msg_format(MSG_KIND_ERROR, 57));
  EXPECT_STREQ(dest, "The file header version is wrong.");
  msg_copy_text(nullptr, "ignored");
}

}  // namespace
