// The workstation tests' main: one QApplication on the offscreen platform for every test.
#include <cstdlib>

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  // Every window of a test is offscreen, whatever the machine offers.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Dates, times and numbers in tests do not depend on the machine's locale.
  setenv("LC_ALL", "C.UTF-8", 1);
  // Qt's own event dispatcher rather than GLib's: the wake-ups that other threads post then stay
  // inside Qt's libraries, which the ThreadSanitizer build knows as uninstrumented.
  setenv("QT_NO_GLIB", "1", 1);
  QApplication app(argc, argv);
  QApplication::setApplicationName("Kestrion");
  QApplication::setStyle("Fusion");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
