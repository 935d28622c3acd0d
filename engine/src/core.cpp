// Engine core: library load and unload, the worker thread and its pass loop.
#include "core.h"

void engine_load() {}
void engine_unload() {}
