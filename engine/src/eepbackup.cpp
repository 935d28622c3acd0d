/*
 * Saves the uploaded EEPROM image to a file, then reports or removes it; eep_backup_file links
 * these steps, and empty means nothing to do.
 */
#include "eepbackup.h"

#include <cstdio>

#include "core.h"
#include "os/datafile.h"

void eep_backup_save(DownloadChannel* r) {
  // An early return or failed write must not leave an earlier job's path to be reported or
  // deleted.
  r->eep_backup_file.clear();
  if (r->memory_buffer == nullptr || r->length == 0) return;
  const std::string dir = os_data_dir();
  if (dir.empty()) return;
  char name[64];
  std::snprintf(name, sizeof name, "/eeprom-ch%u-%s.bin", unsigned(r->channel), os_local_time_stamp().c_str());
  const std::string path = dir + name;
  if (os_write_file_durably(path, r->memory_buffer, r->length)) r->eep_backup_file = path;
}

bool eep_backup_report(DownloadChannel* r) {
  if (!(r->process_flags & PF_EEP_MERGE) || r->eep_backup_file.empty()) return true;
  const std::string text = "The phone's EEPROM as read before the update is saved in " + r->eep_backup_file;
  // The text already holds the path; clearing it makes a second call report nothing.
  r->eep_backup_file.clear();
  return dl_report(r->channel, DL_STATUS_MESSAGE, text.c_str());
}

void eep_backup_remove(DownloadChannel* r) {
  if (!(r->process_flags & PF_EEP_MERGE) || r->eep_backup_file.empty()) return;
  os_remove_file(r->eep_backup_file);
  r->eep_backup_file.clear();
}
