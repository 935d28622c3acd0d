// The port list, from the station's port map.
#include "PortList.h"

#include <portmap/portmap.h>

#include "StrUtils.h"

std::unique_ptr<TStringList> GetComPortList(bool, bool) {
  auto list = std::make_unique<TStringList>();
  for (const portmap::PortName& port : portmap::list_ports())
    if (port.kind == portmap::PortKind::Com) list->Add(portmap::entry_name(port));
  return list;
}

int PortNumberOf(const std::string& entry) { return entry.size() > 3 ? LeadingInt(entry.substr(3)) : 0; }
