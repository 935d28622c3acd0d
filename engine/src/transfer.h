// Transfer layer: one loader-command exchange per channel split into packets over the packet layer.
// What the channel records call of it; the layer's own module comes with its issue.
#pragma once
#include <cstdint>

// Creates the channel's record; false with the refusal's text in `status`.
bool xfer_open(uint8_t channel, char* status);
// Frees the channel's record; false with the refusal's text in `status` (a busy record stays).
bool xfer_close(uint8_t channel, char* status);
// Returns the channel's record to idle and drops both completions.
void xfer_reset_channel(uint8_t channel);
