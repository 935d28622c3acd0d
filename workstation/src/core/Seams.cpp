// The real behaviour behind each seam: Qt's boxes and dialogs, the help viewer, the desktop's opener,
// the primary screen's work area and the notification sound.
#include "Seams.h"

#include <QApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include "StrUtils.h"
#include "Utils.h"
#include "os/ChmHelp.h"
#include "os/Sound.h"

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

TMsgAnswer RealMessageBox(QWidget* parent, const TMessageRequest& r) {
  QMessageBox box(parent);
  box.setWindowTitle(Q(r.Caption));
  box.setText(Q(r.Text));
  box.setTextFormat(Qt::PlainText);
  switch (r.Icon) {
    case miInformation: box.setIcon(QMessageBox::Information); break;
    case miWarning: box.setIcon(QMessageBox::Warning); break;
    case miError: box.setIcon(QMessageBox::Critical); break;
    case miQuestion: box.setIcon(QMessageBox::Question); break;
    case miNone: break;
  }
  struct Choice {
    TMsgAnswer answer;
    QMessageBox::StandardButton button;
  };
  std::vector<Choice> choices;
  switch (r.Buttons) {
    case mbOK: choices = {{maOK, QMessageBox::Ok}}; break;
    case mbOKCancel: choices = {{maOK, QMessageBox::Ok}, {maCancel, QMessageBox::Cancel}}; break;
    case mbYesNo: choices = {{maYes, QMessageBox::Yes}, {maNo, QMessageBox::No}}; break;
    case mbYesNoCancel:
      choices = {{maYes, QMessageBox::Yes}, {maNo, QMessageBox::No}, {maCancel, QMessageBox::Cancel}};
      break;
  }
  for (const Choice& c : choices) {
    box.addButton(c.button);
    if (c.answer == r.Default) box.setDefaultButton(c.button);
  }
  box.exec();
  for (const Choice& c : choices)
    if (box.clickedButton() == box.button(c.button)) return c.answer;
  // Closed without a button: the answer of Esc.
  if (r.Buttons == mbYesNo) return maNo;
  return r.Buttons == mbOK ? maOK : maCancel;
}

bool RealInputQuery(QWidget* parent, const std::string& caption, const std::string& prompt, std::string& value) {
  bool ok = false;
  QString text = QInputDialog::getText(parent, Q(caption), Q(prompt), QLineEdit::Normal, Q(value), &ok);
  if (ok) value = S(text);
  return ok;
}

bool RealFileDialog(QWidget* parent, TFileDialogRequest& r) {
  QString filter = Q(QtFilterOf(r.Filter));
  QStringList filters = filter.split(";;");
  QString selected = (r.FilterIndex >= 1 && r.FilterIndex <= filters.size()) ? filters[r.FilterIndex - 1] : QString();
  QString start = Q(r.InitialDir);
  if (!r.FileName.empty()) start = start.isEmpty() ? Q(r.FileName) : start + "/" + Q(ExtractFileName(r.FileName));
  QFileDialog dialog(parent, Q(r.Title), start, filter);
  dialog.setAcceptMode(r.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(r.Save || !r.FileMustExist ? QFileDialog::AnyFile
                                                : (r.MultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile));
  if (!r.DefaultExt.empty()) dialog.setDefaultSuffix(Q(r.DefaultExt));
  if (!selected.isEmpty()) dialog.selectNameFilter(selected);
  if (r.Save && !r.OverwritePrompt) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  r.Files.clear();
  for (const QString& f : dialog.selectedFiles()) r.Files.push_back(S(f));
  r.FileName = r.Files.front();
  r.FilterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
  return true;
}

bool RealOpenDocument(const std::string& path) {
  // The desktop's opener is handed the file as a URL: no command line is ever built from the path.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path)));
}

bool RealColorDialog(QWidget* parent, TColor& color) {
  // Qt's colour dialog always shows the custom colours, as a fully opened Windows one does.
  QColor chosen = QColorDialog::getColor(ToQColor(color), parent);
  if (!chosen.isValid()) return false;
  color = static_cast<TColor>(static_cast<uint32_t>(chosen.red()) | static_cast<uint32_t>(chosen.green()) << 8 |
                              static_cast<uint32_t>(chosen.blue()) << 16);
  return true;
}

void RealWorkArea(int& width, int& height) {
  QScreen* screen = QGuiApplication::primaryScreen();
  QRect r = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
  width = r.width();
  height = r.height();
}

TSeams MakeRealSeams() {
  TSeams s;
  s.MessageBox = RealMessageBox;
  s.Beep = [] { QApplication::beep(); };
  s.InputQuery = RealInputQuery;
  s.FileDialog = RealFileDialog;
  s.HelpViewer = ShowChmTopic;
  s.OpenDocument = RealOpenDocument;
  s.WorkArea = RealWorkArea;
  s.ColorDialog = RealColorDialog;
  s.RunModal = [](QDialog& dialog) { return dialog.exec(); };
  s.Now = [] { return std::chrono::system_clock::now(); };
  s.SoundPlaying = NotificationSoundPlaying;
  s.StartSound = StartNotificationSound;
  return s;
}

}  // namespace

TSeams& Seams() {
  static TSeams seams = MakeRealSeams();
  return seams;
}

void ResetSeams() { Seams() = MakeRealSeams(); }

TMsgAnswer MessageBox(QWidget* parent, const TMessageRequest& request) { return Seams().MessageBox(parent, request); }

void Beep() { Seams().Beep(); }

void ShowMessage(const std::string& text, QWidget* parent) {
  TMessageRequest r;
  r.Caption = ApplicationTitle;
  r.Text = text;
  MessageBox(parent, r);
}

void ShowError(const std::string& text, QWidget* parent) {
  TMessageRequest r;
  r.Caption = "Error";
  r.Text = text;
  r.Icon = miError;
  MessageBox(parent, r);
}

bool AskYesNo(const std::string& caption, const std::string& text, QWidget* parent, TMsgIcon icon) {
  TMessageRequest r;
  r.Caption = caption;
  r.Text = text;
  r.Buttons = mbYesNo;
  r.Icon = icon;
  r.Default = maYes;
  return MessageBox(parent, r) == maYes;
}

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value, QWidget* parent) {
  return Seams().InputQuery(parent, caption, prompt, value);
}

int RunModal(QDialog& dialog) { return Seams().RunModal(dialog); }

void PlayNotificationSound() {
  if (!Seams().SoundPlaying()) Seams().StartSound();
}
bool ChooseColor(TColor& color, QWidget* parent) { return Seams().ColorDialog(parent, color); }

std::chrono::system_clock::time_point ClockNow() { return Seams().Now(); }

std::string QtFilterOf(const std::string& windowsFilter) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t bar = windowsFilter.find('|', start);
    parts.push_back(windowsFilter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::string out;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string patterns = parts[i + 1];
    for (char& c : patterns)
      if (c == ';') c = ' ';
    std::string entry = parts[i];
    size_t paren = entry.find('(');
    if (paren != std::string::npos) entry = TrimRight(entry.substr(0, paren));
    if (!out.empty()) out += ";;";
    out += entry + " (" + Trim(patterns) + ")";
  }
  return out;
}

bool TOpenDialog::Execute() {
  TFileDialogRequest r;
  r.Save = IsSave();
  r.Title = Title;
  r.Filter = Filter;
  r.FilterIndex = FilterIndex;
  r.InitialDir = InitialDir;
  r.FileName = FileName;
  r.DefaultExt = DefaultExt;
  r.MultiSelect = MultiSelect;
  r.OverwritePrompt = OverwritePrompt;
  r.FileMustExist = FileMustExist;
  if (!Seams().FileDialog(Owner, r)) return false;
  FileName = r.FileName;
  FilterIndex = r.FilterIndex;
  Files = r.Files;
  return true;
}
