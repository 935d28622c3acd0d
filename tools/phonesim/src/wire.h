// Little-endian fields, the XOR-16 checksum and the loader frame, as both directions use them.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace phonesim::wire {

inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
inline void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// XOR of the data as little-endian 16-bit words; an odd last byte does not count.
inline uint16_t xor16(const uint8_t* p, size_t n) {
    uint16_t x = 0;
    for (size_t i = 0; i + 1 < n; i += 2) x ^= le16(p + i);
    return x;
}

// 02 00 | code | announced length | payload | sum | 03 00; sum = code + length + payload bytes.
inline std::vector<uint8_t> frame(uint16_t code, const std::vector<uint8_t>& payload, bool bad_sum,
                                  uint16_t announced) {
    std::vector<uint8_t> f;
    f.reserve(payload.size() + 10);
    put16(f, 0x0002);
    put16(f, code);
    put16(f, announced);
    f.insert(f.end(), payload.begin(), payload.end());
    uint32_t sum = code + announced;
    for (uint8_t b : payload) sum += b;
    put16(f, uint16_t(sum + (bad_sum ? 1 : 0)));
    put16(f, 0x0003);
    return f;
}

inline std::string upper(std::string s) {
    for (char& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

}  // namespace phonesim::wire
