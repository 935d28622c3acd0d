// The merge step of the static-EEPROM update. Until the update engine is in, the step fails the job,
// so that nothing unmerged is written back to the phone.
#include "eep_merge_step.h"

#include "messages.h"

void eep_merge_step(DownloadChannel* r) {
  constexpr uint32_t E_NOT_IMPLEMENTED = 50;
  dl_fail(r, msg_format(MSG_KIND_ERROR, E_NOT_IMPLEMENTED, "EEPROM merge"));
}
