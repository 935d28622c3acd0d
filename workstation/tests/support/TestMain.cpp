// The workstation tests' main: one QApplication on the offscreen platform for every test.
#include <cstdlib>

#include <gtest/gtest.h>

#include <QApplication>

#if defined(__SANITIZE_THREAD__)
// Debian's Qt is not built for ThreadSanitizer: what its code reads and writes is never seen, only
// the C library calls it makes (allocations, copies, locks), which the sanitizer would take for
// races or lose the order of, since the locks and wake-ups Qt orders them with are its own. Those
// calls of Qt's libraries are left out, and nothing else: a report with a frame of ours, whatever
// Qt's event loop beneath it, stands. What our threads hand each other through Qt (a posted
// wake-up) is told to the sanitizer where it is posted and where it is read (RaceCheck.h).
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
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
