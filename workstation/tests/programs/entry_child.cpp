// Runs the program's entry for entry_test.cpp, which needs an application object of its own (a test
// program has one already). Every box is written to stdout as "box <caption>|<icon>|<text>".
//   entry_child make      the main window cannot be made: an exception escapes the entry
//   entry_child handler   F2 (the about box) throws, twice, in the real main window; then Alt+F4
#include <cstdio>
#include <stdexcept>
#include <string>

#include <QTest>
#include <QTimer>

#include "Program.h"
#include "Seams.h"
#include "Setup.h"

#if defined(__SANITIZE_ADDRESS__)
// Debian builds Qt's Gui and Widgets libraries without exception tables, so an exception from a
// handler unwinds through their frames without running their cleanups: the shared count of the
// guard pointer that QAction::activate holds while it emits is never released.
extern "C" const char* __lsan_default_suppressions() { return "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n"; }
#endif

#if defined(__SANITIZE_THREAD__)
// Debian's Qt is not built for ThreadSanitizer: the memory that its painting pool's threads allocate
// and hand over, and races whose top frame lies in Qt, are Qt's own. A report with a frame of this
// program on top is still made.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n"
         "race_top:libQt6Core.so.6\n"
         "race_top:libQt6Gui.so.6\n"
         "race_top:libQt6Widgets.so.6\n";
}
#endif

namespace {

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Presses the keys once the main window has had its first activation and is active, each from the
// event loop.
void Script(TFSetup* w) {
  auto* tick = new QTimer(w);
  auto step = std::make_shared<int>(0);
  QObject::connect(tick, &QTimer::timeout, w, [w, tick, step] {
    // The shortcuts answer once the window is the active one.
    if (w->windowTitle() != "Veltrano Customer Flashing Tool" || !w->isActiveWindow()) return;
    switch ((*step)++) {
      case 0:
        Seams().RunModal = [](QDialog&) -> int { throw std::runtime_error("The about box is out of order."); };
        QTest::keyClick(w, Qt::Key_F2);
        break;
      case 1:
        Seams().RunModal = [](QDialog&) -> int { throw 42; };
        QTest::keyClick(w, Qt::Key_F2);
        break;
      default:
        Say(std::string("window ") + (w->isVisible() ? "shown" : "gone"));
        tick->stop();
        QTest::keyClick(w, Qt::Key_F4, Qt::AltModifier);
        break;
    }
  });
  tick->start(10);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  Seams().MessageBox = [](QWidget*, const TMessageRequest& r) {
    Say("box " + r.Caption + "|" + std::to_string(r.Icon) + "|" + r.Text);
    return r.Default;
  };
  Seams().WorkArea = [](int& w, int& h) { w = 1280, h = 1024; };
  int result = 1;
  if (mode == "make") {
    result = ProgramEntry(argc, argv, [](const std::vector<std::string>&) -> QWidget* {
      throw std::runtime_error("The main window cannot be made.");
    });
  } else {
    result = ProgramEntry(argc, argv, [](const std::vector<std::string>& commandLine) {
      QWidget* w = MakeMainForm(commandLine);
      Script(static_cast<TFSetup*>(w));
      return w;
    });
  }
  return result;
}
