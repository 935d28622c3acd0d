// FlashCfi.ini reader. Until the reader is built the description stays as the loader sent it.
#include "flashcfi.h"

bool cfi_read_ini(const char*, uint8_t*) { return false; }
