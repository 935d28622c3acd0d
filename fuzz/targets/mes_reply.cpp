// A MES server's converted reply through the reply rules with a tag, and the result written into a
// caller's 1024-byte output for either server: nothing lands past it. The input's first byte picks
// the tag.
#include <cstring>
#include <string>

#include "Floorlink.h"
#include "replyrules.h"
#include "servers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kTags[] = {"DATE_TIME", "SHOPORDERVALUE", "KRTPN", "SFC_STATE", "V", "A"};
  if (size == 0) return 0;
  const std::string tag = kTags[data[0] % (sizeof kTags / sizeof kTags[0])];
  const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
  const floorlink::ReplyOutcome outcome = floorlink::applyReplyRules(reply, tag);
  (void)floorlink::containsOutside(reply, "13961", {"<MESSAGE>", "</MESSAGE>"});
  for (floorlink::Server server : {floorlink::Server::Mes, floorlink::Server::Aux}) {
    char out[FLOORLINK_OUT_SIZE + 32];
    std::memset(out, 0x55, sizeof out);
    (void)floorlink::writeOutput(out, outcome.found, outcome.text, server);
    if (std::memchr(out, 0, FLOORLINK_OUT_SIZE) == nullptr) __builtin_trap();
    for (size_t i = FLOORLINK_OUT_SIZE; i < sizeof out; ++i)
      if (out[i] != 0x55) __builtin_trap();
  }
  return 0;
}
