// The program's own help viewer: a small window that reads a ".chm" help file with chmlib and shows
// one of its pages, standing in for the system help viewer of the Windows program.
#pragma once

#include <memory>
#include <string>

#include <QByteArray>
#include <QTextBrowser>
#include <QWidget>

struct chmFile;

// A ".chm" file opened for reading its pages.
class TChmFile {
 public:
  explicit TChmFile(const std::string& path);
  ~TChmFile();
  TChmFile(const TChmFile&) = delete;
  TChmFile& operator=(const TChmFile&) = delete;

  bool IsOpen() const { return Handle != nullptr; }
  // The object at a path inside the file ("/KESTR2.htm"); false when it is not there.
  bool Read(const std::string& objectPath, QByteArray& data) const;

 private:
  chmFile* Handle;
};

// The browser of the help window: every page, picture and style sheet comes from the help file.
class TChmBrowser : public QTextBrowser {
 public:
  TChmBrowser(std::shared_ptr<TChmFile> file, QWidget* parent);
  QVariant loadResource(int type, const QUrl& name) override;
  void SetFile(std::shared_ptr<TChmFile> file) { File = std::move(file); }

 private:
  std::shared_ptr<TChmFile> File;
};

class THelpWindow : public QWidget {
 public:
  THelpWindow();
  // Opens the help file at the topic ("KESTR2.htm#Download_Window"); false when the file cannot be
  // read or holds no such page.
  bool ShowTopic(const std::string& helpFile, const std::string& topic);
  const std::string& HelpFile() const { return FileName; }

  TChmBrowser* Browser;

 private:
  std::string FileName;
  std::shared_ptr<TChmFile> File;
};

// Shows the topic in the one help window, made when first needed; false when it cannot be shown.
bool ShowChmTopic(const std::string& helpFile, const std::string& topic);
// The help window, or null when none was made.
THelpWindow* HelpWindow();
// Closes and frees the help window.
void CloseHelpWindow();
