// The battery-charge answer, SHA-1 in its stored layout, and the search for the USB modem port among
// friendly names.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Modem.h"
#include "Sha1.h"
#include "StringList.h"

namespace {

// Two lower-case digits for each byte; the buffer's third place is for the terminating null that
// snprintf writes.
std::string Hex(const uint8_t* bytes, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    s += b;
  }
  return s;
}

// Gives a word that can never equal a hexadecimal digest when the hash refuses, so a failure shows
// up in the caller's comparison.
std::string StoredDigest(SHA1& sha) {
  uint32_t words[5];
  if (!sha.Digest(words)) return "corrupted";
  uint8_t bytes[20];
  DigestBytes(words, bytes);
  return Hex(bytes, 20);
}

void Add(SHA1& sha, const std::string& s) { sha.Update(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

TEST(ParseCBC, AnswersEchoesAndOddSpacing) {
  // A part that cannot be read stays -1. Without a readable state the level is not taken either,
  // as in "x,5". A number too large for an int stops at 2147483647, and the level after it is
  // still read.
  const struct {
    const char* text;
    int state, level;
  } cases[] = {
      {"+CBC: 0,45", 0, 45},
      {"+CBC: 0,29", 0, 29},
      {"+cbc:1,5", 1, 5},
      {"OK", -1, -1},
      {"+CBC: 2", 2, -1},
      {" +CBC :  3 , 80 ", 3, 80},
      {"+CBC: 0,", 0, -1},
      {"+CBC: x,5", -1, -1},
      // The echo arrives with the answer: the echo's "+CBC" has no number after it.
      {"AT+CBC\r\r\n+CBC: 0,45\r\n\r\nOK\r\n", 0, 45},
      {"+CBC: 99999999999999,7", 2147483647, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TChargeInfo r = ParseCBC(c.text);
    EXPECT_EQ(r.State, c.state);
    EXPECT_EQ(r.Level, c.level);
  }
}

TEST(Sha1, StandardVectorsInTheStoredLayout) {
  // The stored layout has the bytes of each 32-bit word reversed: the usual digest of "abc" starts
  // a9993e36 and is stored as 363e99a9. The 56-byte message leaves no room for the length in its
  // first block, so padding needs a second one.
  const struct {
    std::string message, stored;
  } cases[] = {
      {"abc", "363e99a96a81064771253eba6cc250789dd8d09c"},
      {"", "eea339da0d4b6b5eefbf5532901860950907d8af"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "443e98846ed23b1ca14aaebae52951f9f17046e5"},
      {std::string(1000000, 'a'), "3c97aa34a4dac4d42beb1ef63127addb6f013465"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 20));
    SHA1 sha;
    Add(sha, c.message);
    EXPECT_EQ(StoredDigest(sha), c.stored);
    // Taken again, the finished digest is the same.
    EXPECT_EQ(StoredDigest(sha), c.stored);
  }
  // Fed in pieces across block boundaries.
  SHA1 pieces;
  const std::string m = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  for (char ch : m) Add(pieces, std::string(1, ch));
  EXPECT_EQ(StoredDigest(pieces), "443e98846ed23b1ca14aaebae52951f9f17046e5");
}

TEST(Sha1, AnUpdateAfterTheDigestCorruptsAndRestartRecovers) {
  SHA1 sha;
  Add(sha, "abc");
  uint32_t words[5];
  ASSERT_TRUE(sha.Digest(words));
  // Taking the digest closes the message. More data marks the object corrupted, and Digest then
  // returns false until Restart.
  Add(sha, "d");
  EXPECT_TRUE(sha.Corrupted());
  EXPECT_FALSE(sha.Digest(words));
  sha.Restart();
  EXPECT_FALSE(sha.Corrupted());
  Add(sha, "abc");
  EXPECT_EQ(StoredDigest(sha), "363e99a96a81064771253eba6cc250789dd8d09c");
}

// Ties the two constants together: whoever changes the stem has to change the stored digest with
// it.
TEST(ModemPort, TheDigestIsThatOfThePhonesStem) {
  SHA1 sha;
  Add(sha, ModemNameStem);
  uint32_t words[5];
  ASSERT_TRUE(sha.Digest(words));
  uint8_t bytes[20];
  DigestBytes(words, bytes);
  EXPECT_EQ(Hex(bytes, 20), Hex(ModemNameDigest, 20));
}

TEST(ModemPort, FoundByTheDigestOfTheTrimmedStem) {
  uint8_t modemX[20];
  {
    SHA1 sha;
    Add(sha, "Modem X");
    uint32_t words[5];
    ASSERT_TRUE(sha.Digest(words));
    DigestBytes(words, modemX);
  }
  // Names without a parenthesis are passed over, and the first match wins, so 12 is found before
  // 14. Blanks and control characters around the stem are trimmed before hashing. A match with no
  // digits after COM gives 0, while no match at all gives -1.
  const struct {
    TStringList names;
    int port;
  } cases[] = {
      {{"Foo (COM3)", "  Modem X\t (COM12)", "Modem X (COM14)"}, 12},
      {{"NoParen", "Foo (COM3)"}, -1},
      {{"Modem X (COM"}, 0},
      {{"Modem X", "\x01Modem X\x7f(COM7)"}, 7},
      {{}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names.Count() ? c.names[0] : "none");
    EXPECT_EQ(FindUsbModemPortIn(c.names, modemX), c.port);
  }
}

}  // namespace

namespace {

// Messages whose padding falls at each edge of a block: 55 bytes leave room for the length in the
// same block, 56 do not; 63 and 64 fill the block up to its last byte. The digests are the standard
// ones, in the stored layout; each text is also a modem name that the search must recognise.
TEST(Sha1, KnownAnswersAtTheEdgesOfThePaddingRecogniseANameOfThatLength) {
  const std::string base = "Phone USB Modem for flashing, interface 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const struct {
    size_t length;
    const char* stored;
  } cases[] = {
      {55, "3f34c8ee82e8d96d49f2c423880f9e8e9892dd82"},
      {56, "d566eb4803515c895a50adf5e7d6ca53fc90ac6b"},
      {63, "98e2041b2cfce1234e5855eb0250773bfb672d2e"},
      {64, "f4678425a233cefe9b96e33f2da5d44ae08d53db"},
  };
  for (const auto& c : cases) {
    const std::string name = base.substr(0, c.length);
    SCOPED_TRACE(std::to_string(c.length) + " bytes: " + name);
    SHA1 whole;
    Add(whole, name);
    EXPECT_EQ(StoredDigest(whole), c.stored);
    SHA1 pieces;
    for (char ch : name) Add(pieces, std::string(1, ch));
    EXPECT_EQ(StoredDigest(pieces), c.stored);

    uint8_t digest[20];
    for (size_t i = 0; i < 20; ++i)
      digest[i] = static_cast<uint8_t>(std::stoi(std::string(c.stored + 2 * i, 2), nullptr, 16));
    EXPECT_EQ(FindUsbModemPortIn({"Other Port (COM3)", name + " (COM17)"}, digest), 17);
  }
}

}  // namespace
