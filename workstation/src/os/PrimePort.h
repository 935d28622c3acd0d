// Putting a COM port into a known state before the engine opens it: the port is opened directly,
// held exclusively, set to 9600 baud 8N1 with no hardware flow control and DTR and RTS off, and its
// queues purged.
#pragma once

#include <string>

// Opens and primes the port named "COMn"; the open handle, or -1 when the port does not exist,
// cannot be opened, or is held by another program (whose settings are then left alone).
int PrimeSerialPort(const std::string& name);
// Closes a handle of PrimeSerialPort; false when the close failed.
bool CloseSerialPort(int handle);
