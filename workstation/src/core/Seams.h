// The seams through which the workstation reaches what a test must be able to replace: message and
// input boxes, file dialogs, the help viewer and the desktop's opener, the desktop work area and the
// notification sound.
// Each seam is a function object that holds the real behaviour until a test replaces it, so that
// no offscreen test ever waits on a modal box. The engine's functions have their own seam (EngineApi.h).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Colors.h"

class QDialog;
class QWidget;

// The program's title: the caption of its plain message boxes.
constexpr const char* ApplicationTitle = "Kestrion";

enum TMsgButtons { mbOK, mbOKCancel, mbYesNo, mbYesNoCancel };
enum TMsgIcon { miNone, miInformation, miWarning, miError, miQuestion };
enum TMsgAnswer { maOK, maCancel, maYes, maNo };

struct TMessageRequest {
  std::string Caption;
  std::string Text;
  TMsgButtons Buttons = mbOK;
  TMsgIcon Icon = miNone;
  TMsgAnswer Default = maOK;
};

// One file dialog, with the properties of the Windows open and save dialogs. Filter is in the
// Windows form, "Text files (*.txt)|*.txt|Any File (*.*)|*.*"; FilterIndex counts from 1.
struct TFileDialogRequest {
  bool Save = false;
  std::string Title;
  std::string Filter;
  int FilterIndex = 1;
  std::string InitialDir;
  std::string FileName;     // in: the proposed name; out: the chosen one
  std::string DefaultExt;   // without the dot
  bool MultiSelect = false;
  bool OverwritePrompt = false;
  bool FileMustExist = true;  // open dialogs: false lets the user name a new file in a folder that exists
  std::vector<std::string> Files;  // out: every chosen file
};

struct TSeams {
  // A modal message box; returns the button pressed.
  std::function<TMsgAnswer(QWidget* parent, const TMessageRequest& request)> MessageBox;
  // The desktop's default beep.
  std::function<void()> Beep;
  // A modal input box; true with the text in value when the user pressed OK.
  std::function<bool(QWidget* parent, const std::string& caption, const std::string& prompt, std::string& value)>
      InputQuery;
  // A modal file dialog; true when a file was chosen.
  std::function<bool(QWidget* parent, TFileDialogRequest& request)> FileDialog;
  // Shows a topic of a help file in the help viewer; false when it cannot. Empty: there is no viewer.
  std::function<bool(const std::string& helpFile, const std::string& topic)> HelpViewer;
  // Opens a file with the desktop's opener; false when it cannot.
  std::function<bool(const std::string& path)> OpenDocument;
  // The size of the desktop's work area (the screen without panels) in pixels.
  std::function<void(int& width, int& height)> WorkArea;
  // The colour dialog, opened with the colour given; true with the chosen colour when confirmed.
  std::function<bool(QWidget* parent, TColor& color)> ColorDialog;
  // Runs a modal window to its end and returns its result (QDialog::exec by default).
  std::function<int(QDialog& dialog)> RunModal;
  // The wall clock that every date and time the windows show or write is read from.
  std::function<std::chrono::system_clock::time_point()> Now;
  // Whether the notification sound still plays, and starting it without waiting for its end.
  std::function<bool()> SoundPlaying;
  std::function<void()> StartSound;
};

// The seams in use; they hold the real behaviour until replaced.
TSeams& Seams();
// Puts the real behaviour back into every seam.
void ResetSeams();

// The time now, through the clock seam.
std::chrono::system_clock::time_point ClockNow();

// The message boxes the windows show, through the seam.
TMsgAnswer MessageBox(QWidget* parent, const TMessageRequest& request);
// The default beep, through the seam.
void Beep();
// A plain box with the program's title as caption.
void ShowMessage(const std::string& text, QWidget* parent = nullptr);
// An error box captioned "Error".
void ShowError(const std::string& text, QWidget* parent = nullptr);
// A Yes/No question; true for Yes.
bool AskYesNo(const std::string& caption, const std::string& text, QWidget* parent = nullptr,
              TMsgIcon icon = miQuestion);
bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value, QWidget* parent = nullptr);
// Shows a modal window through the seam.
int RunModal(QDialog& dialog);
// Plays the notification sound, unless it still plays from before.
void PlayNotificationSound();
// The colour dialog through the seam: true when the user confirmed a colour, which is then in color.
bool ChooseColor(TColor& color, QWidget* parent = nullptr);

// The Windows filter "A (*.x)|*.x|B|*.y;*.z" in Qt's form "A (*.x);;B (*.y *.z)".
std::string QtFilterOf(const std::string& windowsFilter);

// The open and save dialogs with the Windows properties; Execute() goes through the seam.
class TOpenDialog {
 public:
  explicit TOpenDialog(QWidget* owner = nullptr) : Owner(owner) {}
  virtual ~TOpenDialog() = default;
  bool Execute();

  std::string Title, Filter, InitialDir, FileName, DefaultExt;
  int FilterIndex = 1;
  bool MultiSelect = false;
  bool OverwritePrompt = false;
  bool FileMustExist = true;
  std::vector<std::string> Files;

 protected:
  virtual bool IsSave() const { return false; }
  QWidget* Owner;
};

class TSaveDialog : public TOpenDialog {
 public:
  explicit TSaveDialog(QWidget* owner = nullptr) : TOpenDialog(owner) { OverwritePrompt = true; }

 protected:
  bool IsSave() const override { return true; }
};
