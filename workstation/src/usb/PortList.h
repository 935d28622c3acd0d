// The port lists: the COM ports of the machine with their descriptions and in-use marks (the main
// window's port combo), the COM-port interface names they are described by, and the USB detector,
// which lists the phone's USB device instances connected now.
#pragma once

#include <memory>
#include <string>

#include "StringList.h"

// The mark between a port's name and its description while someone holds the port.
constexpr const char* PortInUseMark = " - already in use -";

// The COM ports that exist, each entry "COMn" with n as its object, in ascending order of n. With
// descriptions, a port that has one reads "COMn (description)", or "COMn - already in use -
// (description)" when ports in use are marked and the port is held; a port without a description keeps
// its plain name and is never looked at. The caller owns the list.
std::unique_ptr<TStringList> GetComPortList(bool withDescriptions, bool markInUse);
// The port number of a list entry: the number after its first three characters (0 when none).
int PortNumberOf(const std::string& entry);

// Adds the names of the COM ports that exist, sorted (SortComPorts).
void ReadSerialCommPorts(TStringList& list);
// Each entry's object becomes the number after its first 3 characters (blanks and a sign allowed, 0
// when there are no digits); then the entries are ordered by that number, smallest first.
void SortComPorts(TStringList& list);
// Ports of installed modems with their names. Linux has no modem class apart from the ttys, which the
// COM-port interfaces already describe, so this adds nothing.
void ReadModemPorts(TStringList& names, TStringList& descriptions);
// The ports of the present COM-port interfaces with their friendly names' descriptions; a name already
// held gets the new description.
void ReadComInterfaceNames(TStringList& names, TStringList& descriptions);
// Splits a friendly name "USB Serial Port (COM5)": the description is the text before the last '('
// trimmed, the port name the text between it and the ')' after it, trimmed. False when there is no '('
// or no ')' after it; description is set whenever there is a '('.
bool ParseFriendlyName(const std::string& friendlyName, std::string& portName, std::string& description);
// True unless a process holds the port COMn; the port is not opened to find out.
bool ComPortFree(int number);

// The USB detector: refills UsbKeyNames with the phone's connected device instances and UsbDeviceList
// with those that a driver serves, each with its USB port number as object (0 when it has none), and
// returns UsbDeviceList. Every failure gives fewer entries.
TStringList* ListUsbDevices();
