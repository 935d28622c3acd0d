// Support for the workstation's tests: temporary folders, environment variables set for one test,
// and seams that record what the windows show and answer with scripted replies.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "EngineApi.h"
#include "Seams.h"

std::string TestData(const std::string& name);
std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
// A new settings record for one channel on COM1 in file mode that downloads only the FLS file.
class TInfo;
TInfo* NewFlsOnlyInfo(const std::string& flsPath);

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return Dir; }
  std::string File(const std::string& name) const { return Dir + "/" + name; }

 private:
  std::string Dir;
};

// Sets (or, with null, unsets) an environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();

 private:
  std::string Name, Old;
  bool HadOld;
};

// Replaces every seam for the scope: message boxes are recorded and answered from a queue (default
// the box's default button), the desktop's opener and the help viewer are recorded, the work area is
// 1280x1024, and modal windows are recorded and ended at once with the scripted result (default 0).
// At the end the real seams come back.
class RecordingSeams {
 public:
  RecordingSeams();
  ~RecordingSeams();

  std::vector<TMessageRequest> Messages;
  std::deque<TMsgAnswer> Answers;
  int Beeps = 0;  // default beeps

  // Input boxes: each is recorded as a message (its prompt as the text) and answered with the next
  // queued text, or cancelled when none is queued.
  std::deque<std::string> InputAnswers;

  // File dialogs: each request is recorded and answered with the next queued file name, or cancelled
  // when none is queued.
  std::vector<TFileDialogRequest> FileDialogs;
  std::deque<std::string> FileNames;

  std::vector<std::string> Opened;  // files handed to the desktop's opener
  bool OpenResult = true;

  struct HelpCall {
    std::string File, Topic;
  };
  std::vector<HelpCall> HelpCalls;
  bool HelpResult = true;
  // True: the real help viewer is used (and its calls still recorded).
  bool RealHelpViewer = false;

  int WorkWidth = 1280, WorkHeight = 1024;

  // Colour dialogs: the colour each was opened with, answered with the next queued colour, or
  // cancelled when none is queued.
  std::vector<TColor> ColorDialogs;
  std::deque<TColor> ColorAnswers;

  std::vector<std::string> ModalWindows;  // objectName of each modal window run
  int ModalResult = 0;
  // When set, runs each modal window in place of ending it with ModalResult, and gives its result.
  std::function<int(QDialog&)> OnModal;

  // The notification sound: each start is counted; SoundPlays says whether it still plays.
  int SoundsStarted = 0;
  bool SoundPlays = false;
};

// Replaces engine functions for the scope and puts the real ones back at its end.
class ScopedEngineApi {
 public:
  ScopedEngineApi() : Saved(EngineApi()) {}
  ~ScopedEngineApi() { EngineApi() = Saved; }

 private:
  TEngineApi Saved;
};
