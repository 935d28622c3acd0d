// Kestrion: the operator's program of the flashing station.
#include <QApplication>
#include <QStyle>

#include "Seams.h"
#include "Setup.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(ApplicationTitle);
  QApplication::setStyle("Fusion");
  FSetup = new TFSetup();
  FSetup->show();
  int result = app.exec();
  delete FSetup;
  FSetup = nullptr;
  return result;
}
