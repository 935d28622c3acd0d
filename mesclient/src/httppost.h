// The HTTP layer: one POST over libcurl, a new handle and connection per call, on the caller's thread.
#pragma once
#include <string>

namespace floorlink {

// Posts `body` to `url` and returns the reply converted from UTF-8 to the host's code page, or the
// transport failure's text ("URL error", "Connection server error", "open request error",
// "error, no this page !", or the HTTP client's own text).
std::string postRequest(const std::string& url, const std::string& body);

// The body as received, each 2048-byte piece cut at its first NUL.
std::string cutPiecesAtNul(std::string raw);

// The time-outs of one request, in milliseconds: each the default of Floorlink.h, or the shorter one
// that its environment variable gives (read on every call).
struct TimeLimits {
  long connectMs, stallMs, requestMs;
};
TimeLimits timeLimits();

namespace testing {
// Makes the next requests fail as a broken HTTP client would: no handle, or a refused option.
enum class HttpFault { None, NoHandle, OptionRefused };
void injectHttpFault(HttpFault fault);
}  // namespace testing

}  // namespace floorlink
