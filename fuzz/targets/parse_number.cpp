// ParseNumber over any text.
#include <string>

#include "StrUtils.h"

// Hands the whole input, zero bytes included, to ParseNumber as one string.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)ParseNumber(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
