// The UTF-8 decoder in front of the code-page conversion, and the cut at a character boundary,
// over any bytes and for the code pages a host may have.
#include <string>

#include "codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* codeset : {"UTF-8", "GBK", "ISO-8859-1", "CP1252"}) {
    const std::string converted = floorlink::convertUtf8To(text, codeset);
    for (size_t max : {size_t(0), size_t(1), size_t(7), size_t(1023)}) {
      const size_t cut = floorlink::characterBoundary(converted, max, codeset);
      if (cut > max || cut > converted.size()) __builtin_trap();
    }
  }
  return 0;
}
