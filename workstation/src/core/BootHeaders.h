// BuiltInBootHeaders: the six program-file header images a binary-mode boot is given, one per
// project row. Each is made in code from the header format.
#pragma once

#include <cstdint>
#include <vector>

constexpr int BuiltInBootHeaderCount = 6;

// Row r (0..5) is the header image of project r: 2500 or 2468 bytes.
const std::vector<std::vector<uint8_t>>& BuiltInBootHeaders();
