// Support for the workstation's tests.
#include "WsTest.h"

#include "Info.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QDialog>

#include "os/ChmHelp.h"

// Gives the tests their files, temporary folders, environment changes and recorded user interface.
// The folder, the variable and the seams are each undone by a destructor, so locals are put back
// in the reverse order of their creation. The seam functions hold a pointer to their
// RecordingSeams object: they write each request into its lists and take scripted replies from the
// front of its queues, so the object must outlive the windows that use them.
std::string TestData(const std::string& name) { return std::string(KESTRION_TEST_DATA) + "/" + name; }

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrion-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer. On failure Dir
  // stays empty and the destructor removes nothing.
  char* made = mkdtemp(pattern.data());
  Dir = made ? made : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  // With the error code, a failed removal does not throw out of the destructor.
  if (!Dir.empty()) std::filesystem::remove_all(Dir, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : Name(name) {
  const char* old = std::getenv(name);
  HadOld = old != nullptr;
  // Copied before the variable changes, since setenv may invalidate the pointer. HadOld tells a
  // variable that was empty from one that was not set.
  if (old) Old = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (HadOld)
    setenv(Name.c_str(), Old.c_str(), 1);
  else
    unsetenv(Name.c_str());
}

RecordingSeams::RecordingSeams() {
  TSeams& s = Seams();
  s.MessageBox = [this](QWidget*, const TMessageRequest& r) {
    Messages.push_back(r);
    if (Answers.empty()) return r.Default;
    TMsgAnswer a = Answers.front();
    Answers.pop_front();
    return a;
  };
  s.Beep = [this] { ++Beeps; };
  s.InputQuery = [this](QWidget*, const std::string& caption, const std::string& prompt, std::string& value) {
    Messages.push_back({caption, prompt, mbOKCancel, miNone, maOK});
    // A cancelled box leaves the caller's value untouched.
    if (InputAnswers.empty()) return false;
    value = InputAnswers.front();
    InputAnswers.pop_front();
    return true;
  };
  s.FileDialog = [this](QWidget*, TFileDialogRequest& r) {
    // Recorded before the reply is filled in, so the list shows the request as the window made it.
    FileDialogs.push_back(r);
    if (FileNames.empty()) return false;
    r.FileName = FileNames.front();
    r.Files = {r.FileName};
    FileNames.pop_front();
    return true;
  };
  s.OpenDocument = [this](const std::string& path) {
    Opened.push_back(path);
    return OpenResult;
  };
  s.HelpViewer = [this](const std::string& file, const std::string& topic) {
    HelpCalls.push_back({file, topic});
    return RealHelpViewer ? ShowChmTopic(file, topic) : HelpResult;
  };
  s.WorkArea = [this](int& w, int& h) {
    w = WorkWidth;
    h = WorkHeight;
  };
  s.ColorDialog = [this](QWidget*, TColor& color) {
    ColorDialogs.push_back(color);
    if (ColorAnswers.empty()) return false;
    color = ColorAnswers.front();
    ColorAnswers.pop_front();
    return true;
  };
  s.RunModal = [this](QDialog& d) {
    ModalWindows.push_back(d.objectName().toStdString());
    // OnModal can drive the dialog here, in place of a modal loop that would block the test.
    return OnModal ? OnModal(d) : ModalResult;
  };
  s.SoundPlaying = [this] { return SoundPlays; };
  s.StartSound = [this] { ++SoundsStarted; };
}

RecordingSeams::~RecordingSeams() {
  CloseHelpWindow();
  ResetSeams();
}

// The record comes from new and nothing here keeps it, so it belongs to the caller.
TInfo* NewFlsOnlyInfo(const std::string& flsPath) {
  auto* info = new TInfo();
  info->NumberOfPorts = 1;
  info->FirstPort = 1;
  info->NormalMode = true;
  info->DownloadFLS = true;
  info->DownloadEEP = info->DownloadCust = info->DownloadAddOns = info->DownloadDSP = false;
  info->DownloadDFFS = info->DownloadNAND = false;
  info->FLS = flsPath;
  return info;
}
