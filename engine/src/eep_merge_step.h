// The merge step of the static-EEPROM update: between the upload of the EEPROM area into the
// memory buffer and its download back from there.
#pragma once

#include <cstdint>
#include <string>

#include "channel.h"

inline constexpr size_t EEP_MAX_NAME = 1024;  // the longest map file name built

// The folder of the DEP file: its name up to its last '/' or '\\' (the separator kept, so that a
// file in the root stays there); empty for a name without one.
std::string eep_dep_folder(const std::string& dep_file);
// The digits between the first "delta" of the DEP file's own name (not its folder) and the next
// "."; 0 when there are none.
uint16_t eep_delta_version(const std::string& dep_file);
// A map file name: the folder (see eep_dep_folder; joined with '/'), the prefix, then the tail of
// the pattern (from its first "_") with `version` put into its one integer conversion
// (%[0-][width](d|i|u|x|X), "%%" a literal "%"). False, with the name taken literally, when the
// tail holds no such conversion, another one or more than one, or the name grows too long.
bool eep_map_name(const std::string& dep_file, const std::string& prefix, const char* pattern, uint16_t version,
                  std::string& name);

// One step of the merge for a record in DS_EEP_MERGE: on success the merged image is in the memory
// buffer and the record goes on at DS_JOB_START to download it over the whole EEPROM area; on
// failure the job has failed (dl_fail) and nothing is written.
void eep_merge_step(DownloadChannel* record);
