// The engine functions the workstation calls, reached through one table so that tests can give the
// workstation an engine that answers what they need (odd version texts, refusals). By default every
// entry is the real engine's export.
#pragma once

struct TEngineApi {
  const char* (*get_dll_version)();
};

// The table in use.
TEngineApi& EngineApi();
// Puts the real engine's functions back.
void ResetEngineApi();
