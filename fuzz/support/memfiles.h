// Files held in memory and served to the engine through its FileFunctionTable, so that fuzz targets
// drive the engine's file readers without touching the disk. Also loads the engine once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzsupport {

// Loads the engine (a runtime folder of its own unless ZELK_RUNTIME_DIR is set) and installs the
// in-memory table. Call once, from LLVMFuzzerInitialize.
void load_engine_with_memory_files();

// Replaces every file with the given ones.
void set_files(const std::vector<std::pair<std::string, std::string>>& files);

// The bytes of a file written through the table ("" when none was).
std::string written(const std::string& name);

// Splits `data` into at most `parts` pieces at each "\n====\n"; missing pieces are empty.
std::vector<std::string> split_input(const uint8_t* data, size_t size, size_t parts);

}  // namespace fuzzsupport
