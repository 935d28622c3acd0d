// A boot file as ZELK_DL_boot_target takes it: its header, the PSI and EBL records (offsets and
// lengths) and the loaders they name, the chipset and the boot rate, up to the job that the set-up
// hands to the channel. The input is the whole file. A refusal carries a text and leaves the channel
// idle; an accepted boot holds the loaders' bytes exactly as the file has them.
#include <cstring>
#include <mutex>
#include <string>

#include "ZelkEngine.h"
#include "bootseq.h"
#include "channel.h"
#include "core.h"
#include "memfiles.h"
#include "prgheader.h"

namespace {

constexpr uint32_t CHANNEL = 1;
constexpr const char* FILE_NAME = "boot.fls";

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The loader a record names must be in the file, byte for byte.
void check_loader(const uint8_t* data, size_t size, uint32_t offset, uint32_t length, const uint8_t* copy,
                  uint32_t copy_length) {
  if (length == 0) {
    if (copy != nullptr || copy_length != 0) __builtin_trap();
    return;
  }
  if (copy == nullptr || copy_length != length) __builtin_trap();
  if (uint64_t(offset) + length > size) __builtin_trap();
  if (std::memcmp(copy, data + offset, length) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::load_engine_with_memory_files();
  ZELK_DL_set_dll_parameter(DL_PARAM_WAIT_MODE, 0);  // callback mode: the set-up returns at once
  // A USB channel opens its port only when it boots, so no device is needed.
  char status[ZELK_STATUS_BUFFER_SIZE] = {};
  if (ZELK_DL_open_comm_port(CHANNEL, "USB1", "", 115200, status) != DL_OK) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::set_files({{FILE_NAME, std::string(reinterpret_cast<const char*>(data), size)}});
  // The worker never sees the job: it is set up and taken back under the lock.
  std::lock_guard<FairRecursiveMutex> lock(Engine->LoopMutex);
  char status[ZELK_STATUS_BUFFER_SIZE];
  std::memset(status, 0, sizeof status);
  const int32_t result = ZELK_DL_boot_target(CHANNEL, FILE_NAME, nullptr, status);
  if (std::memchr(status, 0, sizeof status) == nullptr) __builtin_trap();
  const DownloadChannel* r = dl_find_channel(CHANNEL);
  if (r == nullptr) __builtin_trap();
  if (result != DL_OK) {
    if (status[0] == 0 || r->state != DS_IDLE || r->psi_copy != nullptr || r->ebl_copy != nullptr) __builtin_trap();
    return 0;
  }
  if (size < PRG_HEADER_SIZE || r->state != DS_BOOT_START) __builtin_trap();
  PrgHeader header;
  prg_decode(data, size, &header);
  if (!prg_format_ok(header.PrgFormat, PRG_USE_BOOT_FILE)) __builtin_trap();
  const BootRequest& request = r->boot_request;
  check_loader(data, size, header.PsiOffset, header.PsiLength, request.psi, request.psi_length);
  check_loader(data, size, header.EblOffset, header.EblLength, request.ebl, request.ebl_length);
  if (request.target_config == nullptr || r->boot_header.BootBaudRate != header.BootBaudRate) __builtin_trap();

  // What the boot then makes of the chipset and the flash type in the target configuration: its
  // sequence and, for each ROM answer, the built-in loaders.
  const uint32_t chipset = le32(request.target_config);
  const uint32_t nand_flash = le32(request.target_config + 20);
  (void)boot_chipset(chipset);
  const uint8_t first = size > 0 ? data[size - 1] : 0;
  const uint8_t third = size > 1 ? data[size - 2] : 0;
  for (LoaderKind kind : {LoaderKind::Psi, LoaderKind::Ebl}) {
    if (const EmbeddedLoader* image = boot_builtin_loader(kind, chipset, nand_flash, first, third)) {
      if (image->data == nullptr && image->length != 0) __builtin_trap();
    }
  }

  if (ZELK_DL_abort_process(CHANNEL, status) != DL_OK) __builtin_trap();
  if (r->state != DS_IDLE || r->psi_copy != nullptr || r->ebl_copy != nullptr) __builtin_trap();
  return 0;
}
