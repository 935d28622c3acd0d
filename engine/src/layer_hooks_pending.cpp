// Hooks of the layers whose modules are not in the engine yet; each module takes its own out of
// this file when it arrives.
#include "core.h"
#include "layer_hooks.h"
#include "statemachine.h"

// The download, erase, upload and update job states: until they come, such a job stays pending.
void dl_job_state(DownloadChannel*) {}
