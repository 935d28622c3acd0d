// TFAsk: the prompt dialog, and the prompt table whose prompts the operator may silence for good
// through the two prompt masks of the settings.
#pragma once

#include <cstdint>
#include <string>

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;
class QTextEdit;
class QWidget;

// The modal results a prompt answers with (the numbers the settings and callers rely on).
constexpr int mrCancel = 2;  // closed from the title bar
constexpr int mrYes = 6;
constexpr int mrNo = 7;

struct TPromptInfo {
  const char* Text;       // shown when the caller gives no text
  int32_t DefaultAnswer;  // remembered when silenced: 0 = the answer given, 6 = Yes
  bool IsQuestion;        // Yes and No; else an information with one OK button
};

// The rows by prompt number; only number 3 is used ("report copied to the clipboard").
constexpr int PromptCount = 4;
extern const TPromptInfo Prompts[PromptCount];

// Bit n (modulo 32) of the settings' PromptOn mask.
bool PromptEnabled(int n);
// Shows prompt n with the text (the row's own when empty), or answers for it while it is silenced:
// 6 Yes, 7 No, 2 when the dialog was closed from its title bar.
int ShowPrompt(int n, const std::string& text);

class TFAsk : public QDialog {
 public:
  explicit TFAsk(QWidget* owner);

  // Grows the dialog so that its text fits: wider for the widest line, taller for every line after
  // the first. It never shrinks.
  void FitToText();
  // The text never keeps the focus: it goes on to BNo.
  void RichEdit1Enter();

  QWidget* Panel1;   // the pictures, at the left
  QLabel* IInfo;
  QLabel* IQuestion;
  QTextEdit* RichEdit1;
  QWidget* Panel2;   // the check box and the buttons, at the bottom
  QCheckBox* CBSkip;
  QPushButton* BYes;
  QPushButton* BNo;

  // The text, centred; "\r\n" and "\n" end its lines.
  void SetText(const std::string& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 public:
  // Esc answers as the cancel button BNo does; the title bar's close box gives mrCancel.
  void reject() override;

 private:
  void Arrange();
};
