// The phone's EEPROM as an update uploaded it, kept in a file of the user's data folder until the
// update has ended well: the download half erases the EEPROM area before it writes the merged
// image, and a failure there would otherwise lose the phone's calibration for good.
#pragma once

#include "channel.h"

// Writes the uploaded image (the memory buffer) before the merge changes it. Goes on without a file
// when none can be written, as an update always could.
void eep_backup_save(DownloadChannel* record);

// For a failed update that saved one: reports a message naming the file, which stays. False when
// the status callback stopped the job.
bool eep_backup_report(DownloadChannel* record);

// For an update that ended well: removes the file.
void eep_backup_remove(DownloadChannel* record);
