// The program's commands on its standard input: one command a line, answered with one line,
// "OK" (with what the command reports) or "ERROR" and why.
#pragma once

#include <string>

#include "phonesim/phonesim.h"

namespace phonesim {

std::string run_command(Simulator& sim, const std::string& line);

}  // namespace phonesim
