// Each loaded copy of libZelkEngine.so loads its own engine when it is mapped and unloads it when it
// is unmapped (dlclose, or the end of the process).
#include "core.h"

__attribute__((constructor)) static void zelk_library_loaded() { engine_load(); }
__attribute__((destructor)) static void zelk_library_unloaded() { engine_unload(); }
