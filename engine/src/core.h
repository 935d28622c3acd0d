// Engine core: library load and unload, the worker thread and its pass loop.
#pragma once

void engine_load();
void engine_unload();
