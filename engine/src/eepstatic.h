// Static-EEPROM update engine: the uploaded EEPROM image made linear, the current and new EEPROM
// maps and the dependency file's rules read into one item list, and each static item's value moved
// from its current address to its new one. One update at a time, engine-wide, under LoopMutex.
#pragma once

#include <cstdint>

#include "itemlist.h"

inline constexpr uint32_t EEP_NO_ADDRESS = 0xFFFF;  // cAdr / nAdr of an item not in that map

enum EepType : uint8_t { EEP_U_CHAR, EEP_S_CHAR, EEP_U_INT, EEP_S_INT, EEP_U_LONG, EEP_S_LONG, EEP_UNKNOWN };

struct EepItem {
  uint32_t cAdr;
  uint32_t cVal;
  uint32_t nAdr;
  uint32_t nVal;
  uint8_t Type;
  uint8_t Update;
  uint8_t notNew;
};

void eep_list_create();
void eep_list_free();
// The module's item list (null outside create .. free), for the listing and for tests.
const ItemList* eep_items();

uint8_t eep_type_of(const char* type_name);
const char* eep_type_name(uint8_t type);  // "Unknown" for 6
uint32_t eep_type_width(uint8_t type);    // 0 for 6
// The decimal digits right before the name's last ".", preceded by "eep" in any case; -1 otherwise.
int32_t eep_version_of_name(const char* file_name);

// Applies the log records behind the static part (`start` bytes) to the image of `total` bytes.
// False when the log starts too close to the end or a record runs past the image's end; a record
// with a wrong sum, or whose data would land past the image, is skipped.
bool eep_linearize(uint8_t* image, uint32_t start, uint32_t total);

void eep_load_curr_cfg(const char* file_name);
void eep_load_new_cfg(const char* file_name);
void eep_load_dep(const char* file_name);
void eep_read_current(const uint8_t* image, uint32_t length);
// Writes each item's value at its new address; an item that does not lie wholly inside the first
// `length` bytes is not written.
void eep_write_new(uint8_t* image, uint32_t length);
// The item listing, written anew; false when the file could not be written.
bool eep_write_listing(const char* file_name);

// The module's current EEPROM version (from the CurrCFG name).
int32_t eep_current_version();
