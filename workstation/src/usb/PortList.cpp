// The port lists over the platform layer's view of the machine's ports and USB devices.
#include "PortList.h"

#include <algorithm>
#include <memory>
#include <numeric>

#include "StrUtils.h"
#include "Utils.h"
#include "os/Devices.h"

void ReadSerialCommPorts(TStringList& list) {
  for (const auto& name : SerialPortNames()) list.Add(name);
  SortComPorts(list);
}

void SortComPorts(TStringList& list) {
  std::vector<int> order(static_cast<size_t>(list.Count()));
  std::iota(order.begin(), order.end(), 0);
  std::vector<int> numbers;
  for (int i = 0; i < list.Count(); ++i) numbers.push_back(PortNumberOf(list[i]));
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return numbers[static_cast<size_t>(a)] < numbers[static_cast<size_t>(b)]; });
  TStringList sorted;
  for (int i : order) sorted.AddObject(list[i], numbers[static_cast<size_t>(i)]);
  list = sorted;
}

void ReadModemPorts(TStringList&, TStringList&) {}

bool ParseFriendlyName(const std::string& friendlyName, std::string& portName, std::string& description) {
  size_t open = friendlyName.rfind('(');
  if (open == std::string::npos) return false;
  description = Trim(friendlyName.substr(0, open));
  size_t close = friendlyName.find(')', open + 1);
  if (close == std::string::npos) return false;
  portName = Trim(friendlyName.substr(open + 1, close - open - 1));
  return true;
}

void ReadComInterfaceNames(TStringList& names, TStringList& descriptions) {
  for (const auto& friendly : ComInterfaceFriendlyNames()) {
    std::string name, description;
    if (!ParseFriendlyName(friendly, name, description)) continue;
    int at = names.IndexOf(name);
    if (at < 0) {
      names.Add(name);
      descriptions.Add(description);
    } else {
      descriptions[at] = description;
    }
  }
}

bool ComPortFree(int number) { return !ComPortLocked(number); }

int PortNumberOf(const std::string& entry) { return entry.size() > 3 ? LeadingInt(entry.substr(3)) : 0; }

std::unique_ptr<TStringList> GetComPortList(bool withDescriptions, bool markInUse) {
  auto list = std::make_unique<TStringList>();
  ReadSerialCommPorts(*list);
  if (!withDescriptions) return list;

  TStringList names, descriptions;
  ReadModemPorts(names, descriptions);
  ReadComInterfaceNames(names, descriptions);
  for (int i = 0; i < list->Count(); ++i) {
    const std::string name = (*list)[i];
    int at = names.IndexOf(name);
    if (at < 0 || descriptions[at].empty()) continue;
    std::string mark = markInUse && !ComPortFree(list->Objects(i)) ? PortInUseMark : "";
    (*list)[i] = name + mark + " (" + descriptions[at] + ")";
  }
  return list;
}

TStringList* ListUsbDevices() {
  if (!UsbKeyNames) UsbKeyNames = new TStringList();
  if (!UsbDeviceList) UsbDeviceList = new TStringList();
  UsbDeviceList->Clear();
  UsbKeyNames->Clear();
  for (const auto& phone : PhoneUsbDevices(PhoneUsbIdentity())) {
    UsbKeyNames->Add(phone.Instance);
    if (phone.Connected) UsbDeviceList->AddObject(phone.Instance, phone.PortNumber);
  }
  return UsbDeviceList;
}
