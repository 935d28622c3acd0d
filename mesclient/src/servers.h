// The two stored server addresses and the output copy every export ends with.
#pragma once
#include <string>

namespace floorlink {

// setPublicValues: checks and stores the two addresses, fills `message` (may be null).
bool storeServerUrls(const char* mesUrl, const char* auxUrl, char* message);

std::string mesServerUrl();
std::string auxServerUrl();

// Which server a value came from decides what happens when it does not fit into `out`.
enum class Server { Mes, Aux };

// Copies the output into `out` (FLOORLINK_OUT_SIZE bytes, may be null) and returns the result.
bool writeOutput(char* out, bool result, const std::string& text, Server server);

namespace testing {
void resetServerUrls();
}

}  // namespace floorlink
