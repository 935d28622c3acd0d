// The program entry and its exception box.
#include "Program.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include <QThread>

#include "Seams.h"
#include "Setup.h"

namespace {

// The text of the exception being handled.
std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type) return "";
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type->name());
  }
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    // A box belongs to the GUI thread; an event of another thread's objects goes on as it would.
    if (QThread::currentThread() != thread()) throw;
    ShowException(QApplication::activeWindow());
    return false;
  }
}

void ShowException(QWidget* parent) {
  TMessageRequest box;
  box.Caption = ApplicationTitle;
  box.Text = CurrentExceptionText();
  box.Buttons = mbOK;
  box.Icon = miError;
  MessageBox(parent, box);
}

QWidget* MakeMainForm(const std::vector<std::string>& commandLine) {
  FSetup = new TFSetup(commandLine);
  return FSetup;
}

int ProgramEntry(int& argc, char** argv, const TMakeMainWindow& makeMainWindow) {
  TApplication app(argc, argv);
  QApplication::setApplicationName(ApplicationTitle);
  QApplication::setStyle("Fusion");
  // The main window hides while the download window runs; its own close ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  std::vector<std::string> commandLine;
  const QStringList arguments = QApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) commandLine.push_back(arguments[i].toLocal8Bit().toStdString());
  QWidget* window = nullptr;
  try {
    window = makeMainWindow(commandLine);
    window->show();
    QApplication::exec();
  } catch (...) {
    ShowException();
  }
  delete window;
  FSetup = nullptr;
  return 0;
}
