// The phone's answer to the battery-charge command (ParseCBC) over any text: the charge state and
// level are numbers the text holds or -1, and a level comes only with a state.
#include <cstdint>
#include <string>

#include "Modem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TChargeInfo charge = ParseCBC(text);
  if (charge.State < -1 || charge.Level < -1) __builtin_trap();
  if (charge.Level >= 0 && charge.State < 0) __builtin_trap();
  return 0;
}
