// The stored addresses live in fixed arrays: nothing to allocate or free at load and unload, and a host
// that breaks the rule of setting them before its requests gets a torn address, never a crash.
#include "servers.h"

#include <cstring>

#include "Floorlink.h"
#include "codepage.h"

namespace floorlink {
namespace {

char mesServer[FLOORLINK_URL_MAX + 1];
char auxServer[FLOORLINK_URL_MAX + 1];

// The refusal messages are GBK bytes whatever the host's code page is.
// "MES接口的URL（第一个参数）过长，超过255个字节。"
const unsigned char kMesUrlTooLong[] = {
    0x4D, 0x45, 0x53, 0xBD, 0xD3, 0xBF, 0xDA, 0xB5, 0xC4, 0x55, 0x52, 0x4C, 0xA3, 0xA8, 0xB5, 0xDA,
    0xD2, 0xBB, 0xB8, 0xF6, 0xB2, 0xCE, 0xCA, 0xFD, 0xA3, 0xA9, 0xB9, 0xFD, 0xB3, 0xA4, 0xA3, 0xAC,
    0xB3, 0xAC, 0xB9, 0xFD, 0x32, 0x35, 0x35, 0xB8, 0xF6, 0xD7, 0xD6, 0xBD, 0xDA, 0xA1, 0xA3, 0x00};
// "附属服务器接口的URL（第二个参数）过长，超过255个字节。"
const unsigned char kAuxUrlTooLong[] = {
    0xB8, 0xBD, 0xCA, 0xF4, 0xB7, 0xFE, 0xCE, 0xF1, 0xC6, 0xF7, 0xBD, 0xD3, 0xBF, 0xDA, 0xB5, 0xC4,
    0x55, 0x52, 0x4C, 0xA3, 0xA8, 0xB5, 0xDA, 0xB6, 0xFE, 0xB8, 0xF6, 0xB2, 0xCE, 0xCA, 0xFD, 0xA3,
    0xA9, 0xB9, 0xFD, 0xB3, 0xA4, 0xA3, 0xAC, 0xB3, 0xAC, 0xB9, 0xFD, 0x32, 0x35, 0x35, 0xB8, 0xF6,
    0xD7, 0xD6, 0xBD, 0xDA, 0xA1, 0xA3, 0x00};
static_assert(sizeof kAuxUrlTooLong <= FLOORLINK_MESSAGE_SIZE && sizeof kMesUrlTooLong <= FLOORLINK_MESSAGE_SIZE);

void copyMessage(char* message, const unsigned char* text, std::size_t sizeWithNul) {
  if (message) std::memcpy(message, text, sizeWithNul);
}

}  // namespace

bool storeServerUrls(const char* mesUrl, const char* auxUrl, char* message) {
  const std::size_t mesLen = mesUrl ? std::strlen(mesUrl) : 0, auxLen = auxUrl ? std::strlen(auxUrl) : 0;
  if (mesLen > FLOORLINK_URL_MAX) {
    copyMessage(message, kMesUrlTooLong, sizeof kMesUrlTooLong);
    return false;
  }
  if (auxLen > FLOORLINK_URL_MAX) {
    copyMessage(message, kAuxUrlTooLong, sizeof kAuxUrlTooLong);
    return false;
  }
  if (mesLen) std::memcpy(mesServer, mesUrl, mesLen + 1);
  if (auxLen) std::memcpy(auxServer, auxUrl, auxLen + 1);
  if (message) *message = '\0';
  return true;
}

std::string mesServerUrl() { return mesServer; }
std::string auxServerUrl() { return auxServer; }

void testing::resetServerUrls() {
  mesServer[0] = '\0';
  auxServer[0] = '\0';
}

bool writeOutput(char* out, bool result, const std::string& text, Server server) {
  constexpr std::size_t kMaxText = FLOORLINK_OUT_SIZE - 1;
  const std::string* shown = &text;
  std::string cut;
  if (text.size() > kMaxText) {
    if (result && server == Server::Aux) {
      // A cut query value would be a wrong value taken for a right one.
      static const std::string tooLong = FLOORLINK_TEXT_VALUE_TOO_LONG;
      shown = &tooLong;
      result = false;
    } else {
      // A failure text, or the value of an event the MES server has already done: the host must see
      // the success and must not repeat the event, so the value is cut.
      cut = text.substr(0, characterBoundary(text, kMaxText, hostCodeset()));
      shown = &cut;
    }
  }
  if (out) std::memcpy(out, shown->c_str(), shown->size() + 1);
  return result;
}

}  // namespace floorlink
