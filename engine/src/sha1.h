// SHA-1 for the boot-loader digest check: a reset/input/result interface over nettle that keeps a
// corrupted flag, with the digest given as the five state words H0..H4.
#pragma once

#include <nettle/sha1.h>

#include <cstddef>
#include <cstdint>

struct Sha1Context {
  struct sha1_ctx hash;
  std::uint64_t message_bytes;  // the message length, to mark a length past 2^64 bits
  std::uint32_t words[5];       // H0..H4 once computed
  bool computed;
  bool corrupted;
};

// Starts a new message and clears both flags.
void sha1_reset(Sha1Context* context);

// Adds bytes to the message. Input after the result, or past a message length of 2^64 bits,
// marks the context corrupted and adds nothing.
void sha1_input(Sha1Context* context, const std::uint8_t* bytes, std::size_t length);

// The digest as H0..H4 (the first word is the first four digest bytes, big-endian); false, with
// `words` untouched, when the context is corrupted. Asking again gives the same words.
bool sha1_result(Sha1Context* context, std::uint32_t words[5]);
