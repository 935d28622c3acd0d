// The merge step of the static-EEPROM update: between the upload of the EEPROM area into the
// memory buffer and its download back from there.
#pragma once

#include "channel.h"

// One step of the merge for a record in DS_EEP_MERGE: on success the merged image is in the memory
// buffer and the record goes on at DS_JOB_START; on failure the job has failed (dl_fail).
void eep_merge_step(DownloadChannel* record);
