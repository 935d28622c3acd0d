// A loader's error report of any length, decoded and turned into its log lines; bytes the report
// does not carry must read as 0 and never be fetched from beyond it.
#include <cstring>

#include "targeterr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TgtErrorText report{};
  tgt_decode_error(data, size, report);
  if (std::memchr(report.module_name, 0, sizeof report.module_name) == nullptr) __builtin_trap();
  if (std::memchr(report.function_name, 0, sizeof report.function_name) == nullptr) __builtin_trap();
  size_t lines = 0;
  tgt_report_lines(report, [](void* context, const char* line) {
    if (std::strlen(line) > 4096) __builtin_trap();
    ++*static_cast<size_t*>(context);
  }, &lines);
  return 0;
}
