// The list of the machine's ports that the port combo offers.
#pragma once

#include <memory>

#include "StringList.h"

// The COM ports that exist, as "COM<n>" in ascending order of n. Descriptions and in-use marks are
// not known yet, so both flags change nothing for now. The caller owns the list.
std::unique_ptr<TStringList> GetComPortList(bool withDescriptions, bool markInUse);
// The port number of a list entry: the number after its first three characters (0 when none).
int PortNumberOf(const std::string& entry);
