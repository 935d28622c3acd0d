// SHA-1 interface: the standard test vectors as H0..H4, input split anywhere, and the corrupted flag.
#include "sha1.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using Words = std::array<std::uint32_t, 5>;

// Checks SHA-1 against known digests and follows the corrupted flag through misuse and recovery. A
// context is reset, fed through sha1_input in one or more pieces, and then read with sha1_result.
// The helper runs that sequence for a whole message: piece 0 means a single call, and an empty
// message makes no input call.
Words digest_of(const std::string& message, std::size_t piece = 0) {
  Sha1Context c;
  sha1_reset(&c);
  const auto* p = reinterpret_cast<const std::uint8_t*>(message.data());
  if (piece == 0) piece = message.size() ? message.size() : 1;
  for (std::size_t at = 0; at < message.size(); at += piece)
    sha1_input(&c, p + at, std::min(piece, message.size() - at));
  Words w{};
  EXPECT_TRUE(sha1_result(&c, w.data()));
  return w;
}

TEST(Sha1, StandardVectors) {
  struct Case {
    std::string message;
    Words words;
  };
  const Case cases[] = {
      {"abc", {0xA9993E36, 0x4706816A, 0xBA3E2571, 0x7850C26C, 0x9CD0D89D}},
      {"", {0xDA39A3EE, 0x5E6B4B0D, 0x3255BFEF, 0x95601890, 0xAFD80709}},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       {0x84983E44, 0x1C3BD26E, 0xBAAE4AA1, 0xF95129E5, 0xE54670F1}},
      {std::string(1000000, 'a'), {0x34AA973C, 0xD4C4DAA4, 0xF61EEB2B, 0xDBAD2731, 0x6534016F}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(digest_of(c.message), c.words) << c.message.size();
    // Seven does not divide the 64-byte block, so in the long message the tenth piece covers bytes
    // 63 to 69 and crosses a block end.
    EXPECT_EQ(digest_of(c.message, 7), c.words) << c.message.size();  // split across blocks
  }
}

TEST(Sha1, CorruptedFlag) {
  const Words abc = {0xA9993E36, 0x4706816A, 0xBA3E2571, 0x7850C26C, 0x9CD0D89D};
  const std::uint8_t msg[] = {'a', 'b', 'c'};
  Sha1Context c;
  sha1_reset(&c);
  sha1_input(&c, msg, 3);
  Words w{};
  ASSERT_TRUE(sha1_result(&c, w.data()));
  EXPECT_EQ(w, abc);
  Words again{};
  ASSERT_TRUE(sha1_result(&c, again.data()));  // asking twice gives the same digest
  EXPECT_EQ(again, abc);

  sha1_input(&c, msg, 1);  // input after the result
  EXPECT_TRUE(c.corrupted);
  // Recognisable values, to show that a refused result leaves the caller's array alone.
  Words untouched = {1, 2, 3, 4, 5};
  EXPECT_FALSE(sha1_result(&c, untouched.data()));
  EXPECT_EQ(untouched, (Words{1, 2, 3, 4, 5}));

  sha1_reset(&c);  // a reset clears it
  EXPECT_FALSE(c.corrupted);
  sha1_input(&c, msg, 3);
  ASSERT_TRUE(sha1_result(&c, w.data()));
  EXPECT_EQ(w, abc);

  sha1_reset(&c);  // a message past 2^64 bits
  // 2^61 bytes are 2^64 bits. Starting two bytes short, three more bytes pass the limit without
  // hashing a message of that size.
  c.message_bytes = (std::uint64_t{1} << 61) - 2;
  sha1_input(&c, msg, 3);
  EXPECT_TRUE(c.corrupted);
  EXPECT_FALSE(sha1_result(&c, w.data()));
}

}  // namespace
