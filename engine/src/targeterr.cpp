// Target error reports: the boot loader's IndErrorMsg payload decoded into module, function and
// line names, and the log lines that the packet layer writes from it.
#include "targeterr.h"

#include "messages.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Indexed by the report's module number, so the order must match TgtModule: 3 gives "ebl". "prot"
// and "platform_cnf" have a name here but no function list, so their functions are shown as
// numbers.
const char* const kModuleNames[] = {"cfi", "flash", "prot", "ebl", "platform_cnf"};

// The position is the function index carried in the report: 10 gives "cfi_reset". Inserting or
// reordering entries would put wrong names on every later index.
const char* const kCfiFunctionNames[] = {
    "cfi_get_flash_id",       "cfi_calc_checsum",       "cfi_read",
    "cfi_program_word",       "cfi_program_flash",      "cfi_program_buffered",
    "cfi_check_ready_sefa",   "cfi_suspend_erase_sefa", "cfi_program_word_sefa",
    "cfi_program_flash_sefa", "cfi_reset",              "cfi_erase_sector",
    "cfi_suspend_erase",      "cfi_check_ready",        "cfi_resume_erase",
    "cfi_unlock_sector",      "cfi_lock_sector",        "cfi_address_correction",
    "cfi_getWordBufferSize",  "cfi_get_sector_info",    "cfi_SetFuncPointers",
    "cfi_read_Esn_Intel",     "cfi_read_Esn_Amd",
};

const char* const kFlashFunctionNames[] = {
    "flash_Init",          "flash_Init_RegionTable", "flash_Get_OTP_ID",
    "flash_get_cfi",       "flash_process_handler",  "flash_set_address",
    "flash_advance_address", "flash_clear_crc",      "flash_get_erase_status",
    "flash_get_ID",        "flash_erase",            "flash_suspend_erase",
    "flash_resume_erase",  "flash_program",          "flash_read",
    "flash_config_cfi",    "flash_Invalid_function", "flash_set_range",
    "flash_clear_range",   "flash_is_first",         "flash_addr_in_range",
    "flash_update_prg_addr", "flash_get_error_info", "flash_get_cfi_error_inf",
};

const char* const kEblFunctionNames[] = {
    "ebl_error_handling", "ebl_main_Event_Process", "ebl_timer_timeout_proc", "ebl_ebl", "ebl_main",
};

const char* const kFlashStateNames[] = {
    "Flash_idle_state", "Flash_erase_state", "Flash_program_state", "Flash_error_state",
};

// Covers states 0 to 6 only; the value 0xFFFF lies far outside the table, so tgt_ebl_state_name
// tests it separately.
const char* const kEblStateNames[] = {
    "ebl_state_running",         "ebl_state_stop_ok",     "ebl_state_stop_bad_cs_cfg",
    "ebl_state_stop_range_check_fail", "ebl_state_flash_error", "ebl_state_cfi_error",
    "ebl_state_prot_conf_error",
};
constexpr uint32_t kEblStateNotValid = 0xFFFF;

// N is deduced from the array, so the count follows the table. Only the pointer is kept, which is
// sound because the tables have static storage.
template <size_t N>
constexpr TgtNameList name_list(const char* const (&names)[N]) {
  return TgtNameList{names, N};
}

// An entry added, dropped or fused with its neighbour by a missing comma stops the build here. Two
// swapped entries would still pass.
static_assert(std::size(kCfiFunctionNames) == 23);
static_assert(std::size(kFlashFunctionNames) == 24);
static_assert(std::size(kEblFunctionNames) == 5);

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters: 34 12
// gives 0x1234.
uint32_t read_u16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t read_u32(const uint8_t* p) { return read_u16(p) | read_u16(p + 2) << 16; }

// The list's name for `index`, or the index in lower-case hexadecimal.
template <size_t N>
void name_or_hex(const TgtNameList& list, uint32_t index, char (&out)[N]) {
  // The index comes from the report, so it is checked before the table is read. With the 23 CFI
  // names, index 22 still has a name and 23 is written as "17".
  if (index < list.count)
    std::snprintf(out, N, "%s", list.names[index]);
  else
    std::snprintf(out, N, "%x", index);
}

}  // namespace

// Initialised by position, so the order must be that of TgtNameTable's fields.
const TgtNameTable kTgtNames = {
    name_list(kModuleNames),
    name_list(kCfiFunctionNames),
    name_list(kFlashFunctionNames),
    name_list(kEblFunctionNames),
};

const char* tgt_flash_state_name(uint32_t state) {
  return state < std::size(kFlashStateNames) ? kFlashStateNames[state] : nullptr;
}

const char* tgt_ebl_state_name(uint32_t state) {
  if (state < std::size(kEblStateNames)) return kEblStateNames[state];
  return state == kEblStateNotValid ? "ebl_state_not_valid" : nullptr;
}

void tgt_decode_error(const uint8_t* report, size_t length, TgtErrorText& out) {
  // The loader's length rules nothing here: decode from a zero-filled copy of what it sent.
  uint8_t payload[kTgtReportMaxSize] = {};
  if (report != nullptr) std::memcpy(payload, report, length < sizeof payload ? length : sizeof payload);

  const uint32_t module = read_u32(payload);
  const uint32_t function = read_u16(payload + 6);
  name_or_hex(kTgtNames.modules, module, out.module_name);
  out.module_number = uint8_t(module & 0xFF);
  out.line = read_u16(payload + 4);

  const uint8_t* detail = payload + kTgtReportHeaderSize;
  // The function index has a meaning only within its module, so the module picks the name list.
  // Each copy fills its whole detail area, and the largest, 36 bytes, ends exactly at the end of
  // payload.
  switch (module) {
    case TGT_MODULE_CFI:
      name_or_hex(kTgtNames.cfi_functions, function, out.function_name);
      std::memcpy(out.cfi_detail, detail, sizeof out.cfi_detail);
      break;
    case TGT_MODULE_FLASH:
      name_or_hex(kTgtNames.flash_functions, function, out.function_name);
      std::memcpy(out.flash_detail, detail, sizeof out.flash_detail);
      break;
    case TGT_MODULE_EBL:
      name_or_hex(kTgtNames.ebl_functions, function, out.function_name);
      std::memcpy(out.ebl_detail, detail, sizeof out.ebl_detail);
      break;
    // Modules without a function list get the index in hexadecimal, and no detail area is touched.
    default:
      std::snprintf(out.function_name, sizeof out.function_name, "%x", function);
      break;
  }
}

namespace {

// A state's name, or the state in decimal when it has none.
const char* state_text(const char* name, uint32_t state, char (&scratch)[16]) {
  // The result may point into scratch, so the caller's buffer must outlive its use.
  if (name != nullptr) return name;
  std::snprintf(scratch, sizeof scratch, "%u", state);
  return scratch;
}

}  // namespace

// Expects text already filled by tgt_decode_error. Two general lines come first, then five for
// CFI, nine for flash, one for the loader and none for other modules.
void tgt_report_lines(const TgtErrorText& text, TgtLineSink emit, void* context) {
  auto put = [&](const char* line) { emit(context, line); };
  put(msg_format(MSG_KIND_INFO, 158));
  put(msg_format(MSG_KIND_INFO, 150, text.module_name, text.function_name, text.line));
  char scratch[16];
  switch (text.module_number) {
    case TGT_MODULE_CFI: {
      const uint8_t* d = text.cfi_detail;  // the detail words at payload offsets 8, 12, 16, 20 and 36
      put(msg_format(MSG_KIND_INFO, 151, read_u32(d + 0)));
      put(msg_format(MSG_KIND_INFO, 152, read_u32(d + 4)));
      put(msg_format(MSG_KIND_INFO, 153, read_u32(d + 8)));
      // A 16-bit field, reported ahead of the word at offset 12: the lines do not follow payload
      // order.
      put(msg_format(MSG_KIND_INFO, 154, read_u16(d + 28)));
      put(msg_format(MSG_KIND_INFO, 155, read_u32(d + 12)));
      break;
    }
    case TGT_MODULE_FLASH: {
      const uint8_t* d = text.flash_detail;
      put(msg_format(MSG_KIND_INFO, 159, read_u32(d + 0)));   // root
      put(msg_format(MSG_KIND_INFO, 160, read_u32(d + 4)));   // start
      put(msg_format(MSG_KIND_INFO, 161, read_u32(d + 8)));   // address
      put(msg_format(MSG_KIND_INFO, 162, read_u32(d + 12)));  // correction
      put(msg_format(MSG_KIND_INFO, 167, read_u32(d + 16)));  // erase
      put(msg_format(MSG_KIND_INFO, 164, read_u32(d + 24)));  // second erase next
      put(msg_format(MSG_KIND_INFO, 163, read_u32(d + 20)));  // first erase next
      put(msg_format(MSG_KIND_INFO, 165, read_u32(d + 28)));  // erase sector
      // The state is a single byte: 2 prints "Flash_program_state", while 9 has no name and prints
      // "9".
      const uint32_t state = d[32];
      put(msg_format(MSG_KIND_INFO, 166, state_text(tgt_flash_state_name(state), state, scratch)));
      break;
    }
    case TGT_MODULE_EBL: {
      // Reading 16 bits lets 0xFFFF match "ebl_state_not_valid"; an unnamed state such as 7 prints
      // as "7".
      const uint32_t state = read_u16(text.ebl_detail);
      put(msg_format(MSG_KIND_INFO, 166, state_text(tgt_ebl_state_name(state), state, scratch)));
      break;
    }
    default:
      break;
  }
}
