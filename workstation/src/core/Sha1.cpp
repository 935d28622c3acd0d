// SHA1 over nettle's compression function.
#include "Sha1.h"

#include <cstring>

#include <nettle/sha1.h>

SHA1::SHA1() { Restart(); }

void SHA1::Restart() {
  static constexpr uint32_t Initial[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  std::memcpy(H, Initial, sizeof H);
  std::memset(Block, 0, sizeof Block);
  BlockFill = 0;
  LengthLow = LengthHigh = 0;
  Finished = false;
  IsCorrupted = false;
}

void SHA1::HashBlock() {
  nettle_sha1_compress(H, Block);
  BlockFill = 0;
}

void SHA1::Update(const uint8_t* data, size_t length) {
  if (length == 0) return;
  if (Finished || IsCorrupted) {
    IsCorrupted = true;
    return;
  }
  for (size_t i = 0; i < length && !IsCorrupted; ++i) {
    Block[BlockFill++] = data[i];
    LengthLow += 8;
    if (LengthLow == 0) {
      ++LengthHigh;
      if (LengthHigh == 0) IsCorrupted = true;  // more than 2^64 bits
    }
    if (BlockFill == 64) HashBlock();
  }
}

void SHA1::Finish() {
  // 0x80, zeros up to 56 bytes of the block, then the bit length big-endian.
  Block[BlockFill++] = 0x80;
  if (BlockFill > 56) {
    while (BlockFill < 64) Block[BlockFill++] = 0;
    HashBlock();
  }
  while (BlockFill < 56) Block[BlockFill++] = 0;
  for (int i = 0; i < 4; ++i) Block[56 + i] = static_cast<uint8_t>(LengthHigh >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) Block[60 + i] = static_cast<uint8_t>(LengthLow >> (24 - 8 * i));
  HashBlock();
  std::memset(Block, 0, sizeof Block);
  Finished = true;
}

bool SHA1::Digest(uint32_t words[5]) {
  if (IsCorrupted) return false;
  if (!Finished) Finish();
  std::memcpy(words, H, sizeof H);
  return true;
}

void DigestBytes(const uint32_t words[5], uint8_t out[20]) {
  for (int w = 0; w < 5; ++w)
    for (int b = 0; b < 4; ++b) out[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
}
