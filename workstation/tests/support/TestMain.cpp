// The workstation tests' main: one QApplication on the offscreen platform for every test.
#include <cstdlib>

#include <gtest/gtest.h>

#include <QApplication>

#if defined(__SANITIZE_THREAD__)
// Debian's Qt is not built for ThreadSanitizer: Qt's painting pool (large fills are split across its
// threads) hands work and memory between its threads through code the sanitizer cannot see, so its
// allocations, moves and wake-ups look like races. Only Qt's own machinery is named here; the
// workstation's own threads (the engine's status queue) stay checked, since neither side of that
// hand-over paints.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Gui.so.6\n"
         "race:QRunnable::\n"
         "race:QThreadPool\n"
         "race:QWaitCondition::\n"
         "race:QArrayData::\n"
         "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n";
}
#endif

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
