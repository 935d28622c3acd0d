// Each loaded copy of libZelkEngine.so runs the engine's load and unload from here.
#include "core.h"

__attribute__((constructor)) static void zelk_library_loaded() { engine_load(); }
__attribute__((destructor)) static void zelk_library_unloaded() { engine_unload(); }
