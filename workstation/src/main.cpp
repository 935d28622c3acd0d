// Kestrion: the operator's program of the flashing station.
#include <QApplication>
#include <QStyle>

#include "Seams.h"
#include "Setup.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(ApplicationTitle);
  QApplication::setStyle("Fusion");
  // The main window hides while the download window runs; its own close ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  std::vector<std::string> commandLine;
  const QStringList arguments = QApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) commandLine.push_back(arguments[i].toLocal8Bit().toStdString());
  FSetup = new TFSetup(commandLine);
  FSetup->show();
  int result = app.exec();
  delete FSetup;
  FSetup = nullptr;
  return result;
}
