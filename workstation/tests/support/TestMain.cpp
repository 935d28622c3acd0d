// The workstation tests' main: one QApplication on the offscreen platform for every test.
#include <cstdlib>

#include <gtest/gtest.h>

#include <QApplication>

#if defined(__SANITIZE_THREAD__)
// Debian's Qt is not built for ThreadSanitizer: its internals (the posted-event queue, the event
// dispatcher, fonts, and the painting pool, which splits large fills across its threads) hand work
// and memory between threads through code the sanitizer cannot see, so their allocations, moves and
// wake-ups look like races. Only Qt's own libraries and machinery are named here, in every run of a
// test program; the workstation's own threads (the engine's status queue) stay checked.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Core.so.6\n"
         "race:libQt6Gui.so.6\n"
         "race:libQt6Widgets.so.6\n"
         "race:libQt6Test.so.6\n"
         "deadlock:libQt6Core.so.6\n"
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
