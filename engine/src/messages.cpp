// Message tables and formatter: every error and information text of the engine, built into the
// one engine-wide 400-byte message buffer, in the plain form or the coded "kind|index|..." form.
#include "messages.h"

#include "core.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Turns a message kind, an index and typed arguments into finished text. At build time two lists
// of numbered templates become arrays that can be looked up by index. At run time msg_format_args
// fetches a template and expand walks it, reading each conversion, coercing the matching argument
// to the C type that conversion needs and appending through BoundedText, which cuts text off at
// the buffer's end. The coded flag, kept in the engine state, switches the output from readable
// text to index and values. The returned pointer is the shared message buffer, so callers must
// copy the text before the next message is formatted.
struct TextEntry {
  std::uint32_t index;
  const char* text;
};

// Builds a table from its listed entries; every other index holds "". A repeated or out-of-range
// index stops the build.
template <std::size_t N>
constexpr std::array<const char*, N> make_table(std::initializer_list<TextEntry> entries) {
  std::array<const char*, N> table{};
  // Replaces the null pointers left by value initialisation. The duplicate test below reads the
  // first character of a slot, and lookups hand slots out directly, so no slot may stay null.
  for (auto& text : table) text = "";
  for (const auto& e : entries) {
    // The bound is tested first so that the slot is read only when it exists. During constant
    // evaluation, reaching the throw is a compile error, which is how a bad entry stops the build.
    if (e.index >= N || table[e.index][0] != '\0') throw "bad message table entry";
    table[e.index] = e.text;
  }
  return table;
}

}  // namespace

// Each layer owns a block of indexes; the texts are the system's own, spelling included.
constexpr std::array<const char*, ERROR_TEXT_COUNT> ErrorTexts = make_table<ERROR_TEXT_COUNT>({
    // API, channel records and jobs
    {0, "Function %s is not yet implemented."},
    {50, "Function %s is not yet implemented."},  // no user
    {51, "Channel number %d is outside the valid range."},
    {52, "Port %s could not be opened."},
    {53, "Channel %d cannot be closed."},  // no user
    {54, "Channel %d cannot be opened twice."},
    {55, "Can not delete the non-existing channel %d."},
    {56, "Channel %d cannot be closed."},  // no user
    {57, "The file header version is wrong."},
    {58, "Could not allocate memory."},
    {59, "Could not free memory."},  // no user
    {60, "Can not start boot when not in idle state."},
    {61, "File %s not found."},
    {62, "File Error: %s"},
    {63, "Error during boot"},
    {64, "Could not change baudrate"},
    {65, "Could not send command."},
    {66, "Could not verify downloaded image."},
    {67, "Could not set-up confirm parameters."},
    {68, "Multi DFFS sections are not handled yet."},  // no user
    {69, "Address is less than the current loadmap address."},
    {70, "The memory map does not match between files %s and %s"},
    {71, "Expected checksum %04X got %04X"},
    {72, "File split-ID %08X does not match target %08X"},
    {73, "Channel %d is not in AT mode. Nothing done."},
    {74, "Error stopping AT mode."},
    {75, "Channel %d is not in idle. Nothing done."},
    {76, "Not enough memory to read eeprom file."},
    {77, "Address for startup mode (Test/Normal mode) outside eeprom memory address range"},
    {78, "The DFFS file does not suport download of static part alone."},
    {79, "The DFFS file does not suport download of dynamic part alone."},
    {80, "The EEPROM linearize procedure failed."},
    {81, "The signature check of the boot loader file failed. "},
    {82, "The expected signature was not found in the boot loader file."},
    {83, "The file size 0x%08x does not match the target flash size 0x%08x"},
    {84, "A load region is outside the target flash size 0x%08x."},
    {85, "The erase-all mode is not implemented for NOR flash types yet"},
    {86, "USB Boot Timeout"},

    // transfer layer
    {100, "Channel number %d is outside the valid range."},
    {101, "Channel is already setup for receiving."},
    {102, "Channel %d cannot be opened twice."},
    {103, "Channel is busy - send rejected."},
    {104, "Cannot delete the non-existing channel %d."},
    {105, "Channel is in use, so it cannot be closed."},
    {106, "Cannot write to file: \"%s\"."},
    {107, "Send from file while receiving large data not allowed"},
    {108, "Command too large."},
    {109, "Could not allocate memory."},
    {110, "Could not free memory."},
    {111, "File %s not found."},
    {112, "Seek error in file %s."},
    {113, "File Error: %s"},
    {114, "File Read Error: %s"},

    // packet layer
    {150, "Channel number %d is outside the valid range"},
    {151, "Cannot delete the non-existing Instance of the channel %d"},
    {152, "channel instance %d does not exist"},
    {153, "Could not allocate memory"},
    {154, "Timeout occured during packet transmission"},
    {155, "Timeout occured during packet reception"},
    {156, "Error occured during packet transmission"},
    {157, "Error occured during packet reception"},
    {158, "Handler currently in transmit state"},
    {159, "Handler currently in receive state"},
    {160, "Unknown error in the communication"},
    {161, "Protocol Handler is in error state"},
    {162, "Device is not booted"},
    {163, "Platform not recognized"},
    {164, "Could not free memory"},
    {165, "Unrecoverable error in EBL target device"},

    // boot manager and boot sequences
    {200, "Channel number %d is outside the valid range."},
    {201, "Error transmitting boot code"},
    {202, "Boot acknowledge code is invalid."},
    {203, "Timeout waiting for boot acknowledge code."},
    {204, "Error loading EBL loader."},
    {205, "Ebl loader Checksum error."},
    {206, "Error loading EBL."},
    {207, "Ebl Checksum error."},
    {208, "Timeout waiting for EBL version."},
    {209, "Error flushing comport internal buffers."},
    {210, "Unknown error in the communication."},
    {211, "Unkown error occurred in the boot sequence"},
    {212, "Could not allocate memory."},
    {213, "Could not free memory."},
    {214, "Channel %d cannot be opened twice."},
    {215, "Cannot delete the non-existing channel %d."},
    {216, "Channel is in use, so it cannot be closed."},
    {217, "Communication channel not opened. Can not Boot."},
    {218, "Boot sequence handler can not boot device (chipset id 0x%X not supported )."},
    {219, "Timeout booting device."},
    {220, "Unexpected error booting device."},
    {221, "The boot process has not been started."},
    {222, "Platform not recognized."},
    {223, "Rx timeout while booting"},

    // channel link layer
    {250, "The channel instance has not been created"},
    {251, "The comport must be open before adding channel"},
    {252, "Instance number out of range"},
    {253, "Communication comport must be ready before openning the control comport"},
    {254, "Comport must be opened before setting the baudrate"},
    {255, "Comport must be opened before a transmittion operation"},
    {256, "TX and RX internal buffers must be configured before TX transaction"},
    {257, "TX transaction aborted. Last RX transaction not completed"},
    {258, "TX transaction aborted. Last TX transaction not completed"},
    {259, "COMM state machine in error state. TX transaction aborted"},
    {260, "COMM state machine in unknown state. TX transaction aborted"},
    {261, "TX and RX internal buffers must be configured before TX transaction"},
    {262, "RX transaction aborted. Last RX transaction not completed"},
    {263, "RX transaction aborted. Last TX transaction not completed"},
    {264, "COMM state machine in error state. RX transaction aborted"},
    {265, "WIN32 Comport error %d. Line %d"},
});

constexpr std::array<const char*, INFO_TEXT_COUNT> InfoTexts = make_table<INFO_TEXT_COUNT>({
    // API, channel records and jobs
    {0, "Channel number %d is succesfully opened."},  // no user
    {50, "Channel %d is succesfully opened."},
    {51, "Channel %d is succesfully closed."},
    {52, "Start boot process."},
    {53, "Boot-loader is active"},
    {54, "Boot process finished"},
    {55, "Get flash id."},
    {56, "CFI stage 1"},
    {57, "CFI stage 2"},
    {58, "Baud rate set to %d"},
    {59, "Start downloading from file %s."},
    {60, "Start uploading to file %s."},
    {61, "Use flash pre-erase."},
    {62, "Sending data."},
    {63, "Receiving data."},
    {64, "Checksum OK (0x%04X)"},
    {65, "Sending sec-pack."},
    {66, "Sending end-pack."},
    {67, "Process time was %d min %d sec."},
    {68, "Verify OK"},
    {69, "Upload OK"},
    {70, "Dynamic part"},
    {71, "Static part"},
    {72, "Dynamic and static part"},
    {73, "Split ID check PASS"},
    {74, "Load region %d"},
    {75, "Erasing the dynamic eeprom area"},
    {76, "Skip secure loader"},
    {77, "Reading SW version data"},
    {78, "EBL version: %s %d.%d"},
    {79, "Boot mode is: %02X"},
    {80, "Flash ID is: %08X"},
    {81, "Update eeprom from file: %s"},
    {82, "Reading eeprom using file: %s"},
    {83, "Writing eeprom using file: %s"},
    {84, "Process time was %s sec."},
    {85, "Process time was %d msec."},
    {86, "USB Boot Timeout"},  // no user
    {87, "Package length is %i"},
    {88, "Using"},
    {89, "Faster CRC"},
    {90, "Normal CRC"},
    {91, "Skipping Empty blocks"},
    {92, "Writing all blocks"},
    {93, "Erasing all flash memory"},
    {94, "Total time was %d min %d sec."},
    {95, "Total time was %s sec."},
    {96, "Total time was %d msec."},
    {97, "Debug info"},
    {98, "Check erase sector"},
    {99, "Channel number %d is succesfully opened."},  // no user
    {100, "Channel number %d is succesfully closed."},  // no user

    // packet layer and target error report
    {149, "Protocol handler Initialized"},
    {150, "Target file name: %s.\nFunction: %s.\nLine:   %d"},
    {151, "First last DQ status: 0x%04X"},
    {152, "Second last DQ status: 0x%04X"},
    {153, "Third  last DQ status: 0x%04X"},
    {154, "Last data: 0x%04X"},
    {155, "First Last address: 0x%08X\n"},
    {156, "Second Last address: 0x%08X"},
    {157, "Third Last address: 0x%08X"},
    {158, "\nError in EBL target"},
    {159, "\nFlash root address: 0x%08X"},
    {160, "Flash start address: 0x%08X"},
    {161, "Flash address: 0x%08X"},
    {162, "Flash correction address: 0x%08X"},
    {163, "Flash erase next address: 0x%08X"},
    {164, "Flash erase next address: 0x%08X"},
    {165, "Flash erase sec address: 0x%08X"},
    {166, "state: %s\n"},
    {167, "Flash erase address: 0x%08X"},

    // boot sequences
    {199, "Device synchronized."},
    {200, "Injecting EBL-Loader (PSI)."},
    {201, "Injecting EBL"},
    {202, "Sync. process started."},
});

namespace {

// Appends to a bounded text; the buffer always stays NUL-terminated within its size.
struct BoundedText {
  char* buf;
  // Characters written so far, without the NUL. It stays at or below MESSAGE_BUFFER_SIZE - 1,
  // which keeps the room calculations below from wrapping around.
  std::size_t len;

  void append(const char* text, std::size_t n) {
    // One byte is held back for the NUL. With 400 bytes and len at 390, 9 more characters fit and
    // the rest are dropped silently; at 399 nothing is added.
    std::size_t room = MESSAGE_BUFFER_SIZE - 1 - len;
    if (n > room) n = room;
    std::memcpy(buf + len, text, n);
    len += n;
    buf[len] = '\0';
  }
  void append(const char* text) { append(text, std::strlen(text)); }

  // Formats one argument with one conversion; `spec` holds no length modifier.
  template <typename T>
  void print(const char* spec, T value) {
    // Unlike append, room includes the NUL here, because snprintf counts it in the size it is
    // given.
    std::size_t room = MESSAGE_BUFFER_SIZE - len;
    int n = std::snprintf(buf + len, room, spec, value);
    // A failed conversion adds nothing. Writing the NUL at the old end discards whatever snprintf
    // may have left there.
    if (n < 0) {
      buf[len] = '\0';
      return;
    }
    // snprintf returns the length the full text would have had, not what it stored. With 10 bytes
    // of room and a result of 25, only 9 characters were written, so len grows by 9 and not by 25.
    len += static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room - 1;
  }
};

// Coerces an argument for the signed conversions and %c. A missing argument or a string gives 0,
// so a mismatch between template and caller prints a zero and never reads the wrong union member
// or type.
std::int32_t as_int(const MsgArg* a) {
  if (!a) return 0;
  switch (a->type) {
    case MsgArg::INT: return a->i;
    case MsgArg::UINT: return static_cast<std::int32_t>(a->u);
    case MsgArg::DOUBLE:
      // Converting a double outside the target range is undefined in C++, so the range is checked
      // first. The bounds are exclusive and one beyond the int32 limits because the cast
      // truncates: 2147483647.9 still becomes 2147483647. NaN fails both comparisons and gives 0.
      return (a->d > -2147483649.0 && a->d < 2147483648.0) ? static_cast<std::int32_t>(a->d) : 0;
    default: return 0;
  }
}

// Coerces an argument for %o, %u, %x and %X. A negative INT keeps its bit pattern, so -1 under
// %08X prints FFFFFFFF, while a negative DOUBLE gives 0.
std::uint32_t as_uint(const MsgArg* a) {
  if (a && a->type == MsgArg::UINT) return a->u;
  // Doubles are handled before falling back to as_int, which would turn values above the int32
  // range, such as 3000000000.0, into 0.
  if (a && a->type == MsgArg::DOUBLE) return (a->d >= 0 && a->d < 4294967296.0) ? static_cast<std::uint32_t>(a->d) : 0;
  return static_cast<std::uint32_t>(as_int(a));
}

// Both 32-bit integer types fit a double exactly, so no digits are lost; missing arguments and
// strings give 0.
double as_double(const MsgArg* a) {
  if (!a) return 0;
  switch (a->type) {
    case MsgArg::DOUBLE: return a->d;
    case MsgArg::INT: return a->i;
    case MsgArg::UINT: return a->u;
    default: return 0;
  }
}

// Never returns null, since passing null to %s is undefined. Numbers are not converted to text:
// under %s they print as nothing.
const char* as_string(const MsgArg* a) { return (a && a->type == MsgArg::STRING && a->s) ? a->s : ""; }

// One conversion of a template: "%", flags, width, precision, length modifiers, conversion.
struct Conversion {
  std::size_t length = 0;  // characters from "%" through the conversion character
  // Modifiers must go because the coercions pass plain int, unsigned int, double or char pointer.
  // "%ld" becomes "%d" here, while length stays 3 so that the walk skips the whole original.
  char spec[32] = {};      // the conversion without its length modifiers, ready for snprintf
  char kind = 0;           // the conversion character
};

// Reads the conversion at text[0] == '%'; false when none is there (a lone or malformed "%").
bool read_conversion(const char* text, Conversion& c) {
  // Both indexes start past the "%": i reads the template, out writes the spec, and they drift
  // apart once length modifiers are skipped.
  std::size_t i = 1, out = 1;
  c.spec[0] = '%';
  auto keep = [&](char ch) {
    // Leaves the last byte of spec for the NUL.
    if (out < sizeof c.spec - 1) c.spec[out++] = ch;
  };
  while (text[i] && std::strchr("-+ #0", text[i])) keep(text[i++]);
  while (text[i] >= '0' && text[i] <= '9') keep(text[i++]);
  if (text[i] == '.') {
    keep(text[i++]);
    while (text[i] >= '0' && text[i] <= '9') keep(text[i++]);
  }
  while (text[i] && std::strchr("hlLqjzt", text[i])) ++i;
  // The NUL test comes first because strchr also finds the terminator, so the end of the text
  // would pass as a conversion. A "*" width is not accepted: "%*d" is rejected here and comes out
  // literally. A space is a valid flag, however, so "100% done" would read "% d" as a conversion;
  // a literal percent sign belongs in a template as "%%".
  if (!text[i] || !std::strchr("diouxXcseEfgG", text[i])) return false;
  c.kind = text[i];
  keep(text[i++]);
  c.spec[out] = '\0';
  c.length = i;
  return true;
}

// The coercion must match the type that the conversion character makes snprintf read from its
// variable arguments. The default branch serves the floating-point conversions, the only ones left
// after the check in read_conversion.
void print_argument(BoundedText& out, const Conversion& c, const MsgArg* a) {
  switch (c.kind) {
    case 'd': case 'i': out.print(c.spec, as_int(a)); break;
    case 'o': case 'u': case 'x': case 'X': out.print(c.spec, as_uint(a)); break;
    case 'c': out.print(c.spec, static_cast<int>(as_int(a))); break;
    case 's': out.print(c.spec, as_string(a)); break;
    default: out.print(c.spec, as_double(a)); break;
  }
}

// Walks the template: literal text is copied as it stands (never interpreted), each conversion
// takes the next argument. Coded, only "|spec|value" of each conversion is written.
void expand(BoundedText& out, const char* tmpl, const MsgArg* args, std::size_t count, bool coded) {
  std::size_t next = 0;
  const char* p = tmpl;
  while (*p) {
    const char* pct = std::strchr(p, '%');
    if (!pct) {
      // The tail after the last conversion is dropped in coded form, because the index already
      // identifies the template.
      if (!coded) out.append(p);
      return;
    }
    if (!coded) out.append(p, static_cast<std::size_t>(pct - p));
    Conversion c;
    // Both characters are consumed together and no argument is used. Stepping over just one would
    // make "%%d" print "%" and then treat "%d" as a conversion.
    if (pct[1] == '%') {
      if (!coded) out.append("%", 1);
      p = pct + 2;
    } else if (read_conversion(pct, c)) {
      // A conversion beyond the supplied arguments gets null, which prints as 0 or an empty
      // string; surplus arguments are ignored.
      const MsgArg* a = next < count ? &args[next] : nullptr;
      ++next;
      if (coded) {
        out.append("|", 1);
        // Writes the conversion as it stands in the template, length modifiers included. Error 51
        // with the value 7 therefore gives the kind followed by "|51|%d|7".
        out.append(pct, c.length);
        out.append("|", 1);
      }
      print_argument(out, c, a);
      p = pct + c.length;
    } else {
      // A stray "%" is kept as text, and scanning resumes at the very next character so that
      // nothing after it is lost.
      if (!coded) out.append("%", 1);
      p = pct + 1;
    }
  }
}

}  // namespace

// Has no effect while there is no engine, since the flag lives in its state.
void msg_set_coded(bool coded) {
  if (EngineState* e = Engine) e->CodedMessages.store(coded ? 1 : 0);
}

bool msg_coded() {
  EngineState* e = Engine;
  return e && e->CodedMessages.load() != 0;
}

// Never returns null: an unknown kind, an index past the table or an unused index all give "". A
// negative number converted to the unsigned index becomes huge and fails the bound check.
const char* msg_template(int kind, std::uint32_t index) {
  if (kind == MSG_KIND_ERROR && index < ErrorTexts.size()) return ErrorTexts[index];
  if (kind == MSG_KIND_INFO && index < InfoTexts.size()) return InfoTexts[index];
  return "";
}

const char* msg_format_args(int kind, std::uint32_t index, const MsgArg* args, std::size_t count) {
  char* message_buffer = dl_message_buffer();
  BoundedText out{message_buffer, 0};
  // Clears the previous message, so an index without a text yields an empty string in plain form.
  message_buffer[0] = '\0';
  const bool coded = msg_coded();
  if (coded) {
    char head[32];
    // The cast matches %d, so an index above 2147483647 shows as a negative number. An operating
    // system error in coded form consists of this head alone, because msg_template has no text for
    // that kind.
    std::snprintf(head, sizeof head, "%d|%d", kind, static_cast<int>(index));
    out.append(head);
  } else if (kind == MSG_KIND_OS) {
    const char* text = os_error_text(index);
    // The text may already have been written into the message buffer itself. Appending it would
    // copy the buffer onto itself, so it is left in place and only the last byte is forced to NUL
    // below.
    if (text != message_buffer) out.append(text ? text : "");
    message_buffer[MESSAGE_BUFFER_SIZE - 1] = '\0';
    return message_buffer;
  }
  expand(out, msg_template(kind, index), args, count, coded);
  return message_buffer;
}

// Copies a message out of the shared buffer. The destination must have room for the text plus a
// NUL, up to MESSAGE_BUFFER_SIZE bytes; a null text stores an empty string.
void msg_copy_text(char* dest, const char* text) {
  if (!dest) return;
  if (!text) text = "";
  // Bounds the scan as well as the copy, so longer text is cut to fit.
  std::size_t n = ::strnlen(text, MESSAGE_BUFFER_SIZE - 1);
  // memmove allows source and destination to overlap, for example when text points into dest.
  std::memmove(dest, text, n);
  dest[n] = '\0';
}
