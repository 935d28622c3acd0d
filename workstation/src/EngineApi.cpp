// The engine functions the workstation calls, by default the real engine's exports.
#include "EngineApi.h"

namespace {

TEngineApi RealEngineApi() {
  TEngineApi api{};
  api.get_dll_version = nullptr;
  return api;
}

}  // namespace

// The static table is built on the first call, and the reference is writable: an entry replaced
// through it stays replaced until ResetEngineApi.
TEngineApi& EngineApi() {
  static TEngineApi api = RealEngineApi();
  return api;
}

void ResetEngineApi() { EngineApi() = RealEngineApi(); }
