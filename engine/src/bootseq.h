// Boot sequences: the handshake with a phone's boot ROM ("AT" for sequence A, 0x55 for sequence B),
// the injection of the PSI and EBL loaders, the built-in loader images and the per-chipset data.
#pragma once
#include <cstdint>

struct BootContext;

// The state of a boot in its BootContext; both sequences share the numbering.
enum BootSeqState : uint16_t {
  BS_IDLE = 1,
  BS_SYNC_DONE = 7,
  BS_READ_ANSWER = 8,
  BS_WAIT_ANSWER = 9,
  BS_WAIT_RX = 10,
  BS_PSI_PAUSE = 14,
  BS_SYNC = 18,
  BS_SYNCED = 19,
  BS_EBL_LENGTH = 20,
  BS_WAIT_TX = 21,
  BS_SYNC_SENDING = 24,
  BS_PSI_DATA = 25,
  BS_PSI_CHECKSUM = 26,
  BS_PSI_ACK = 27,
  BS_BOOT_INFO = 29,
  BS_EBL_DATA = 30,
  BS_EBL_CHECKSUM = 32,
  BS_EBL_ANSWER = 33,
  BS_EBL_REQUEST = 34,
  BS_DONE = 35,
  BS_EBL_ACK = 37,
  BS_FAILED = 40,
};

enum class BootSequence : uint8_t { A, B };

// How a ROM's answer to the sync is taken.
enum class RomAnswer : uint8_t { Ignore, Ready, Running, Invalid };

// Everything in the handshake that differs between chipsets.
struct ChipsetBoot {
  uint32_t chipset;
  BootSequence sequence;
  uint8_t rom_answer_length;  // bytes of the ROM's answer to one sync
  RomAnswer (*judge_answer)(const uint8_t* answer);
  uint8_t psi_length_bytes;  // sequence B: 2 for PSI_TAG and a 16-bit length, 1 for the low byte alone
  uint8_t psi_ack;           // sequence B: the acknowledge byte (sequence A accepts its fixed set)
  bool answers_with_phase;   // the ROM's answer is reported as done code 2 (the "^" line phase)
};

// The chipset's boot data, or null for a chipset that no sequence boots.
const ChipsetBoot* boot_chipset(uint32_t chipset);

// One loader image compiled into the engine.
struct EmbeddedLoader {
  const char* name;
  const uint8_t* data;
  uint32_t length;
  uint8_t checksum;  // XOR of all bytes
};

enum class LoaderKind : uint8_t { Psi, Ebl };

// The built-in image for a chipset. first_answer is the ROM's answer to sequence A's sync,
// third_answer the third byte of a chipset-8 ROM's answer; null when the chipset has none.
const EmbeddedLoader* boot_builtin_loader(LoaderKind kind, uint32_t chipset, uint32_t nand_flash,
                                          uint8_t first_answer, uint8_t third_answer);

// All 14 built-in images, for tests and tools.
const EmbeddedLoader* boot_builtin_images(uint32_t* count);

uint8_t boot_xor(const uint8_t* data, uint32_t length);

// The ErrorTexts index for a boot whose timer expires while it stands in this state.
uint16_t boot_timeout_error(uint16_t state);

// Starts and state functions of the two sequences (the boot manager installs one as the active one).
uint16_t boot_seq_a_start(BootContext* context);
uint16_t boot_seq_b_start(BootContext* context);
void boot_seq_a_poll(BootContext* context);
void boot_seq_b_poll(BootContext* context);

// Releases an image that the sequence copied for itself.
void boot_seq_release_image(BootContext* context);
