// Message tables and formatter: every error and information text of the engine, built into the
// one engine-wide 400-byte message buffer, in the plain form or the coded "kind|index|..." form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// The first argument of the formatter.
enum MessageKind : int {
  MSG_KIND_ERROR = 0,  // ErrorTexts
  MSG_KIND_OS = 1,     // the system's text of an error code (the index is the code)
  MSG_KIND_INFO = 2,   // InfoTexts
};

constexpr std::size_t ERROR_TEXT_COUNT = 300;
constexpr std::size_t INFO_TEXT_COUNT = 299;

extern const std::array<const char*, ERROR_TEXT_COUNT> ErrorTexts;
extern const std::array<const char*, INFO_TEXT_COUNT> InfoTexts;

// The coded-messages setting (DL_PARAM_CODED_MESSAGES), kept in the loaded engine's state: plain
// after loading, and always plain while no engine is loaded (setting it then does nothing).
void msg_set_coded(bool coded);
bool msg_coded();

// One formatter argument, kept as the type it was given. A conversion that meets an argument of
// another kind converts numbers among themselves and prints "" for a missing or mismatched string.
struct MsgArg {
  enum Type : std::uint8_t { NONE, INT, UINT, DOUBLE, STRING } type = NONE;
  std::int32_t i = 0;
  std::uint32_t u = 0;
  double d = 0;
  const char* s = nullptr;
};

template <typename T>
MsgArg msg_arg(const T& value) {
  using V = std::decay_t<T>;
  MsgArg a;
  if constexpr (std::is_same_v<V, const char*> || std::is_same_v<V, char*>) {
    a.type = MsgArg::STRING;
    a.s = value;
  } else if constexpr (std::is_same_v<V, std::string>) {
    a.type = MsgArg::STRING;
    a.s = value.c_str();
  } else if constexpr (std::is_floating_point_v<V>) {
    a.type = MsgArg::DOUBLE;
    a.d = static_cast<double>(value);
  } else if constexpr (std::is_enum_v<V>) {
    return msg_arg(static_cast<std::underlying_type_t<V>>(value));
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    a.type = MsgArg::INT;  // wider values keep their low 32 bits
    a.i = static_cast<std::int32_t>(value);
  } else if constexpr (std::is_integral_v<V>) {
    a.type = MsgArg::UINT;
    a.u = static_cast<std::uint32_t>(value);
  } else {
    static_assert(std::is_integral_v<V>, "msg_format takes numbers and C strings");
  }
  return a;
}

// Formats entry `index` of the table of `kind` (or, for MSG_KIND_OS, the system's text of the
// error code `index`) with `args` into the engine's message buffer (dl_message_buffer, shared with
// os_error_text) and returns the buffer. Callers hold LoopMutex and copy the text out before they
// release it. Never fails: an
// empty or unknown entry gives "" (plain) or "kind|index" (coded); a text that would not fit is cut
// at 399 characters.
const char* msg_format_args(int kind, std::uint32_t index, const MsgArg* args, std::size_t count);

template <typename... Args>
const char* msg_format(int kind, std::uint32_t index, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return msg_format_args(kind, index, nullptr, 0);
  } else {
    const MsgArg list[] = {msg_arg(args)...};
    return msg_format_args(kind, index, list, sizeof...(Args));
  }
}

// The raw text of entry `index` of ErrorTexts (kind 0) or InfoTexts (kind 2); "" otherwise.
const char* msg_template(int kind, std::uint32_t index);

// Copies `text` into a caller's 400-byte text buffer (a StatusBuffer or a result text): at most
// 399 characters and the NUL. A null destination is left alone; a null text copies as "".
void msg_copy_text(char* dest, const char* text);
