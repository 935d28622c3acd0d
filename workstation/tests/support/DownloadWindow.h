// The download window in the tests that drive it: made over the settings record in Info and shown,
// ended before that record is deleted, and a channel's log read as plain text.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Download.h"

// Makes the window over Info, runs `beforeShow` on it, shows it and waits for its activation.
TFDownload& OpenDownloadWindow(std::unique_ptr<TFDownload>& window,
                               const std::function<void(TFDownload&)>& beforeShow = {});
// Ends the window, then deletes the settings record in Info it was made over.
void EndDownloadWindow(std::unique_ptr<TFDownload>& window);

std::string PlainLog(const TChannel& c);
