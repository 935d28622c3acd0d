// Target error reports: the boot loader's IndErrorMsg payload decoded into module, function and
// line names, and the log lines that the packet layer writes from it.
#pragma once

#include <cstddef>
#include <cstdint>

// Payload layout (little-endian): module index u32, source line u16, function index u16, then the
// module's detail words.
inline constexpr size_t kTgtReportHeaderSize = 8;
inline constexpr size_t kTgtCfiDetailSize = 32;
inline constexpr size_t kTgtFlashDetailSize = 36;
inline constexpr size_t kTgtEblDetailSize = 2;
// The largest module detail (flash) behind the header: all a decoding ever looks at.
inline constexpr size_t kTgtReportMaxSize = kTgtReportHeaderSize + kTgtFlashDetailSize;

enum TgtModule : uint32_t {
  TGT_MODULE_CFI = 0,
  TGT_MODULE_FLASH = 1,
  TGT_MODULE_PROT = 2,
  TGT_MODULE_EBL = 3,
  TGT_MODULE_PLATFORM_CNF = 4,
};

// The decoded report, kept per channel. A decoding replaces the names, the line and the detail
// area of its own module; the other modules' areas keep what an earlier report left.
struct TgtErrorText {
  uint8_t module_number;       // low byte of the module index
  char module_name[256];
  char function_name[128];
  uint32_t line;
  uint8_t cfi_detail[kTgtCfiDetailSize];
  uint8_t flash_detail[kTgtFlashDetailSize];
  uint8_t ebl_detail[kTgtEblDetailSize];
};

// The names the decoder uses: module names and, for the modules that have them, function names.
struct TgtNameList {
  const char* const* names;
  size_t count;
};
struct TgtNameTable {
  TgtNameList modules;
  TgtNameList cfi_functions;
  TgtNameList flash_functions;
  TgtNameList ebl_functions;
};
extern const TgtNameTable kTgtNames;

// Name of a flash state (0..3) or of a loader state (0..6, 0xFFFF); null when it has none.
const char* tgt_flash_state_name(uint32_t state);
const char* tgt_ebl_state_name(uint32_t state);

// Decodes the report of `length` payload bytes into `out`. Bytes the payload does not carry read
// as 0: a short report never pulls in what lies behind it in the receive buffer.
void tgt_decode_error(const uint8_t* report, size_t length, TgtErrorText& out);

// The log lines of a decoded report, in order, each handed to `emit` (the text lives only for the
// call). The packet layer sends them to the channel's log.
using TgtLineSink = void (*)(void* context, const char* line);
void tgt_report_lines(const TgtErrorText& text, TgtLineSink emit, void* context);
