// The program entry: the application object, the main window and the event loop, with the box that
// shows an exception instead of a program that vanishes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QApplication>

// The program's application object: an exception that an event handler lets out is shown in the
// exception box (ShowException) and the event loop goes on, so Qt's own frames never see it.
class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Call inside a catch block: shows the exception being handled in the exception box, through the
// message-box seam: captioned with the program's title, with the error icon and an OK button, and
// the exception's own text (for an exception that is no std::exception, the name of its type).
void ShowException(QWidget* parent = nullptr);

// Makes the main window from the command line (the arguments after the program's name).
using TMakeMainWindow = std::function<QWidget*(const std::vector<std::string>& commandLine)>;
// The main window TFSetup, made as the global FSetup.
QWidget* MakeMainForm(const std::vector<std::string>& commandLine);

// The program entry: the application object titled with the program's title, the main window made
// and shown, the event loop until the main window closes, the main window freed. An exception that
// escapes is shown in the exception box. Returns 0, the program's exit status.
int ProgramEntry(int& argc, char** argv, const TMakeMainWindow& makeMainWindow = MakeMainForm);
