// The 14 built-in loader images. Their real contents are data for the phone's processor that this
// system does not have: each image here is a placeholder of the right length, generated while the
// engine is compiled, that starts with a tag naming the image and is filled with a fixed
// pseudo-random sequence. A simulated phone recognises them; a real phone boots only from the
// loaders of its boot file.
#pragma once
#include <cstdint>

enum BuiltinLoader : uint8_t {
  LOADER_PSI_A_C2,
  LOADER_PSI_A_C5,
  LOADER_PSI_A_C6,
  LOADER_PSI_A_C9_FIRST,
  LOADER_PSI_A_C9_SECOND,
  LOADER_EBL_A_C5,
  LOADER_EBL_A_C6,
  LOADER_EBL_A_C6_NAND,
  LOADER_EBL_A_C9,
  LOADER_PSI_B_C8_LONG,
  LOADER_PSI_B_C8,
  LOADER_PSI_B_C1_7,
  LOADER_EBL_B_C8,
  LOADER_EBL_B_C1_7,
  LOADER_IMAGE_COUNT
};

struct BuiltinLoaderImage {
  const char* name;  // the tag at the image's start
  const uint8_t* data;
  uint32_t length;
};

const BuiltinLoaderImage& builtin_loader_image(uint32_t index);
