// The boot information record the started loader sends (76 bytes behind the status word): its
// fields, its version text, the capability bytes negotiated against any host's, and their texts.
#include <cstring>
#include <string>

#include "bootmgr.h"
#include "statemachine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BootInfo info{};
  std::memcpy(info.bytes, data, size < sizeof info.bytes ? size : sizeof info.bytes);
  (void)bootinfo_status(info);
  (void)bootinfo_boot_mode(info);
  (void)bootinfo_ebl_major(info);
  (void)bootinfo_ebl_minor(info);
  char version[33];
  std::memset(version, 'x', sizeof version);
  bootinfo_version_text(info, version);
  if (std::memchr(version, 0, sizeof version) == nullptr) __builtin_trap();

  // What lies behind the record is the host's capability bytes.
  uint8_t host[CAPABILITY_BYTES]{};
  if (size > sizeof info.bytes)
    std::memcpy(host, data + sizeof info.bytes,
                size - sizeof info.bytes < CAPABILITY_BYTES ? size - sizeof info.bytes : CAPABILITY_BYTES);
  uint8_t* caps = bootinfo_capabilities(info);
  (void)dl_prot_conf_text(caps);
  dl_negotiate(caps, host);
  if (caps[1] > host[1]) __builtin_trap();
  (void)dl_prot_conf_text(caps);
  uint8_t payload[80];
  dl_prot_conf_payload(info, 1, 1, payload);
  return 0;
}
