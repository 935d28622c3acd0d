// SHA-1 for the boot-loader digest check: a reset/input/result interface over nettle that keeps a
// corrupted flag, with the digest given as the five state words H0..H4.
#include "sha1.h"

namespace {
// 2^64 bits are 2^61 bytes.
constexpr std::uint64_t MAX_MESSAGE_BYTES = std::uint64_t{1} << 61;
}  // namespace

void sha1_reset(Sha1Context* context) {
  nettle_sha1_init(&context->hash);
  context->message_bytes = 0;
  for (auto& w : context->words) w = 0;
  context->computed = false;
  context->corrupted = false;
}

void sha1_input(Sha1Context* context, const std::uint8_t* bytes, std::size_t length) {
  if (length == 0) return;
  if (context->computed || context->corrupted || !bytes ||
      length > MAX_MESSAGE_BYTES - context->message_bytes) {
    context->corrupted = true;
    return;
  }
  context->message_bytes += length;
  nettle_sha1_update(&context->hash, length, bytes);
}

bool sha1_result(Sha1Context* context, std::uint32_t words[5]) {
  if (context->corrupted) return false;
  if (!context->computed) {
    std::uint8_t digest[SHA1_DIGEST_SIZE];
    nettle_sha1_digest(&context->hash, sizeof digest, digest);
    for (int i = 0; i < 5; ++i) {
      const std::uint8_t* p = digest + 4 * i;
      context->words[i] = static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
                          static_cast<std::uint32_t>(p[2]) << 8 | p[3];
    }
    context->computed = true;
  }
  for (int i = 0; i < 5; ++i) words[i] = context->words[i];
  return true;
}
