// Program files written byte by byte from the header format (a 2468-byte little-endian header with
// chosen fields, then the image data), for the tests and for trying the station with simulated phones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace prgfixture {

constexpr uint32_t FlashBase = 0xA0000000u;      // the simulated phone's flash
constexpr uint32_t FlashSize = 0x00400000u;      // 4 MiB
constexpr uint32_t FormatBoot = 0x80000003u;     // a file that also serves as the boot file

// A file that boots a phone of the chipset with the built-in loaders and carries `image` to be
// written at the start of the flash.
std::string WriteBootableFls(const std::string& path, uint32_t chipset, const std::vector<uint8_t>& image);

// Bytes that differ from an erased flash and from each other (seed by seed), whose XOR-16 checksum
// (little-endian 16-bit words) is, for every length of 2 bytes or more, neither 0 nor the same as its
// byte swap.
std::vector<uint8_t> Pattern(size_t length, uint32_t seed);

}  // namespace prgfixture
