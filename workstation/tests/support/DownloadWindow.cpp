// The download window in the tests that drive it.
#include "DownloadWindow.h"

#include <gtest/gtest.h>

#include <QTextEdit>

#include "FakeEngine.h"
#include "Info.h"

TFDownload& OpenDownloadWindow(std::unique_ptr<TFDownload>& window, const std::function<void(TFDownload&)>& beforeShow) {
  window = std::make_unique<TFDownload>();
  if (beforeShow) beforeShow(*window);
  window->show();
  TFDownload* w = window.get();
  EXPECT_TRUE(WaitFor([w] { return w->Activated; }));
  return *window;
}

void EndDownloadWindow(std::unique_ptr<TFDownload>& window) {
  window.reset();
  delete Info;
  Info = nullptr;
}

std::string PlainLog(const TChannel& c) { return c.Log->toPlainText().toStdString(); }
