// The main window's field operations.
#include "Fields.h"

#include <sys/stat.h>


#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QLocale>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>

#include "StrUtils.h"
#include "os/ReplaceFile.h"

namespace {
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

void SetEditTextQuiet(QLineEdit* edit, const std::string& text) {
  const QSignalBlocker quiet(edit);
  edit->setText(Q(text));
}

void SetCheckedQuiet(QCheckBox* box, bool checked) {
  const QSignalBlocker quiet(box);
  box->setChecked(checked);
}

void SetComboTextQuiet(QComboBox* combo, const std::string& text) {
  const QSignalBlocker quiet(combo);
  if (combo->isEditable()) {
    combo->setEditText(Q(text));
    return;
  }
  int index = combo->findText(Q(text), Qt::MatchFixedString);
  combo->setCurrentIndex(index >= 0 ? index : combo->count() - 1);
}

std::string ComboText(const QComboBox* combo) { return combo->currentText().toUtf8().toStdString(); }

void PushHistory(QComboBox* combo, TStringList& list) {
  std::string text = Trim(ComboText(combo));
  if (!text.empty()) {
    int found = list.IndexOf(text);
    if (found < 0) {
      list.Insert(0, text);
    } else if (found > 0) {
      list.Move(found, 0);
    }
  }
  FillComboFromHistory(combo, list);
}

void PushNumberHistory(QComboBox* combo, TStringList& list) {
  std::string text = Trim(ComboText(combo));
  if (!text.empty()) {
    const std::string value = IntToStr(ParseNumber(text));
    int found = -1;
    for (int i = 0; i < list.Count() && found < 0; ++i)
      if (IntToStr(ParseNumber(list[i])) == value) found = i;
    if (found < 0)
      list.Insert(0, text);
    else if (found > 0)
      list.Move(found, 0);
  }
  FillComboFromHistory(combo, list);
}

void FillComboFromHistory(QComboBox* combo, const TStringList& list) {
  const QSignalBlocker quiet(combo);
  QString text = combo->currentText();
  combo->clear();
  for (const std::string& entry : list.Strings()) combo->addItem(Q(entry));
  if (combo->isEditable())
    combo->setEditText(text);
  else
    combo->setCurrentIndex(combo->findText(text, Qt::MatchFixedString));
  FitComboDropWidth(combo);
}

void FitComboDropWidth(QComboBox* combo) {
  QFontMetrics metrics(combo->font());
  int widest = 0;
  for (int i = 0; i < combo->count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
  if (combo->count() > combo->maxVisibleItems())
    widest += combo->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, combo);
  widest += 5;
  // The list's own item margins and frame come on top of the text, or a long entry is elided.
  QAbstractItemView* view = combo->view();
  widest = std::max(widest, view->sizeHintForColumn(0) + 2 * view->frameWidth() + 5);
  view->setMinimumWidth(std::max(widest, combo->width()));
}

uint64_t FileSizeOf(const std::string& path) {
  std::string head;
  uint64_t size = 0;
  return ReadFileHead(path, 0, head, size) ? size : 0;
}

std::string FileSizeText(const std::string& path) {
  QLocale locale = QLocale::system();
  // The C locale omits the group separator by default; sizes are always grouped.
  locale.setNumberOptions(QLocale::DefaultNumberOptions);
  return locale.toString(static_cast<qulonglong>(FileSizeOf(path))).toUtf8().toStdString();
}

std::string DateTimeText(std::time_t when, const char* between) {
  std::tm local{};
  localtime_r(&when, &local);
  char date[64], time[64];
  const size_t d = std::strftime(date, sizeof date, "%x", &local);
  const size_t t = std::strftime(time, sizeof time, "%X", &local);
  return std::string(date, d) + between + std::string(time, t);
}

std::string FileDateText(const std::string& path) {
  struct stat st{};
  if (!FileExists(path) || stat(path.c_str(), &st) != 0) return "-";
  return DateTimeText(st.st_mtime);
}
