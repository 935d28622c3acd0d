// SHA1: the digest by which the phone's USB modem port is recognised among the COM ports. The
// compression is nettle's; the class keeps its own block buffer, bit count and flags, so that an
// update after the digest, or a message too long to count, marks the object corrupted.
#pragma once

#include <cstddef>
#include <cstdint>

class SHA1 {
 public:
  SHA1();
  virtual ~SHA1() = default;

  // The initial state; the counts and both flags cleared.
  void Restart();
  // Adds bytes; after the digest was taken, or once corrupted, it adds nothing and marks corrupted.
  void Update(const uint8_t* data, size_t length);
  // The five state words H0..H4 of the finished digest; false when corrupted.
  bool Digest(uint32_t words[5]);

  bool Corrupted() const { return IsCorrupted; }

 private:
  void HashBlock();
  void Finish();

  uint32_t H[5];
  uint8_t Block[64];
  unsigned BlockFill = 0;
  uint32_t LengthLow = 0, LengthHigh = 0;  // message length in bits
  bool Finished = false;
  bool IsCorrupted = false;
};

// The stored layout of a digest: H0..H4 in that order, each least significant byte first.
void DigestBytes(const uint32_t words[5], uint8_t out[20]);
