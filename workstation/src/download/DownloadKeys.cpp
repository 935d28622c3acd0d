// TFDownload: the window's keys, its two popup menus, the details panel and its splitter, the
// layout of the grid after a resize, the walk over the open channels and the log window's button.
#include <algorithm>
#include <cmath>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include "Download.h"
#include "Info.h"
#include "LogView.h"
#include "Paths.h"
#include "RaceCheck.h"
#include "Seams.h"
#include "Utils.h"

namespace {

constexpr int MinimumDetailsHeight = 25;

QAction* NewItem(QMenu* menu, QAction* before, const char* name, const char* caption) {
  auto* a = new QAction(caption, menu);
  a->setObjectName(name);
  menu->insertAction(before, a);
  return a;
}

}  // namespace

bool SpreadSizes(int* values, int count, int total, int minimum) {
  if (!values || count <= 0) return false;
  int sum = 0;
  for (int i = 0; i < count; ++i) sum += values[i];
  if (sum == total) return false;
  const int each = std::max(total / count, minimum);
  for (int i = 0; i < count; ++i) values[i] = each;
  const int remainder = total - each * count;
  // A remainder below zero means the total cannot give every value its minimum: all keep it.
  if (remainder > 0) {
    const float share = static_cast<float>(remainder) / static_cast<float>(count);
    float carried = 0;
    for (int i = 0; i < count; ++i) {
      const float part = share + carried;
      const int whole = static_cast<int>(part);
      values[i] += whole;
      carried = part - static_cast<float>(whole);
    }
    sum = 0;
    for (int i = 0; i < count; ++i) sum += values[i];
    values[count - 1] = std::max(minimum, values[count - 1] + total - sum);
  }
  return true;
}

void TFDownload::BindKeysAndMenus() {
  // The form sees the keys of its controls before they do.
  qApp->installEventFilter(this);

  TimerResize = new QTimer(this);
  TimerResize->setObjectName("TimerResize");
  TimerResize->setSingleShot(true);
  TimerResize->setInterval(55);
  connect(TimerResize, &QTimer::timeout, this, [this] { TimerResizeTimer(); });

  // The channel logs' menu: its own items before the three AT items.
  CopyErrorReport1 = NewItem(PopupMenu1, BeginATMode1, "CopyErrorReport1", "Make Error Report");
  PopupMenu1->insertSeparator(BeginATMode1);
  CopyAll1 = NewItem(PopupMenu1, BeginATMode1, "CopyAll1", "Copy");
  Copy1 = NewItem(PopupMenu1, BeginATMode1, "Copy1", "Copy Selected");
  PopupMenu1->insertSeparator(BeginATMode1);
  DetailedLog1 = NewItem(PopupMenu1, BeginATMode1, "DetailedLog1", "Show Detailed Log");
  DetailedLog1->setCheckable(true);
  PopupMenu1->insertSeparator(BeginATMode1);
  connect(CopyErrorReport1, &QAction::triggered, this, [this] { CopyErrorReport1Click(PopupLog()); });
  connect(CopyAll1, &QAction::triggered, this, [this] { CopyAllClick(); });
  connect(Copy1, &QAction::triggered, this, [this] { Copy1Click(); });
  connect(DetailedLog1, &QAction::triggered, this, [this] { DetailedLog1Click(); });
  connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { PopupMenu1Popup(); });
  // The shortcuts work in the log that has the focus, whether or not the menu was opened.
  for (QAction* a : PopupMenu1->actions()) a->setShortcutContext(Qt::WidgetShortcut);
  for (int n = 1; n <= ChannelCount; ++n)
    if (ChannelExists(n)) AttachLogMenu(*Channels[static_cast<size_t>(n)]);

  PopupMenu2 = new QMenu(this);
  PopupMenu2->setObjectName("PopupMenu2");
  Hide1 = PopupMenu2->addAction("Toggle Visibility");
  Hide1->setObjectName("Hide1");
  Hide1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  Copy2 = PopupMenu2->addAction("Copy");
  Copy2->setObjectName("Copy2");
  Help1 = PopupMenu2->addAction("Help");
  Help1->setObjectName("Help1");
  for (QAction* a : PopupMenu2->actions()) a->setShortcutContext(Qt::WidgetShortcut);
  RMenu->addActions(PopupMenu2->actions());
  RMenu->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(RMenu, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu2->popup(RMenu->viewport()->mapToGlobal(at)); });
  connect(Hide1, &QAction::triggered, this, [this] { Hide1Click(); });
  connect(Copy2, &QAction::triggered, this, [this] { Copy2Click(); });
  connect(Help1, &QAction::triggered, this, [this] { BHelpClick(); });

  connect(BShowLog, &QPushButton::clicked, this, [this] { BShowLogClick(); });
  Splitter1->setCursor(Qt::SizeVerCursor);
}

void TFDownload::AttachLogMenu(TChannel& c) {
  QTextEdit* log = c.Log;
  log->addActions(PopupMenu1->actions());
  log->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(log, &QWidget::customContextMenuRequested, this, [this, log](const QPoint& at) {
    MenuLog = log;
    PopupMenu1->popup(log->viewport()->mapToGlobal(at));
  });
}

QTextEdit* TFDownload::PopupLog() const { return MenuLog; }

int TFDownload::PopupChannel() const { return MenuLog ? MenuLog->property("Tag").toInt() : 0; }

bool TFDownload::eventFilter(QObject* watched, QEvent* event) {
  // Every event of the program passes here, before its receiver has it: the wake-ups that other
  // threads post too.
  RaceCheckAcquire(event);
  // Only the few looked at go further.
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::FocusIn:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: break;
    default: return QDialog::eventFilter(watched, event);
  }
  auto* w = watched->isWidgetType() ? static_cast<QWidget*>(watched) : nullptr;
  if (!w || w->window() != this) return QDialog::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::KeyPress: {
      // A key goes to the focused control first and, when that one does not take it, up its
      // parents: it is looked at once, where it arrives first.
      QWidget* first = QApplication::focusWidget();
      if (!first || first->window() != this) first = this;
      if (w != first) break;
      if (FormKeyDown(static_cast<QKeyEvent*>(event))) return true;
      break;
    }
    case QEvent::FocusIn:
      // A channel log that takes the focus is the one its shortcuts act on.
      if (auto* log = qobject_cast<QTextEdit*>(w); log && log->objectName() == "Log") MenuLog = log;
      break;
    case QEvent::MouseButtonPress:
      if (w == Splitter1 && Splitter1->isEnabled() && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        DragStartY = static_cast<int>(static_cast<QMouseEvent*>(event)->globalPosition().y());
        DragStartHeight = PDownloadMenu->height();
        DragMaxHeight = std::max(MinimumDetailsHeight, DragStartHeight + PChannels->height());
        return true;
      }
      break;
    case QEvent::MouseMove:
      if (w == Splitter1 && DragStartY >= 0) {
        const int y = static_cast<int>(static_cast<QMouseEvent*>(event)->globalPosition().y());
        // Dragging up makes the details taller, as far as the channels' area allows.
        const int h = std::clamp(DragStartHeight + DragStartY - y, MinimumDetailsHeight, DragMaxHeight);
        if (h != PDownloadMenu->height()) {
          SetDetailsHeight(h);
          Splitter1Moved();
        }
        return true;
      }
      break;
    case QEvent::MouseButtonRelease:
      if (w == Splitter1 && DragStartY >= 0) {
        DragStartY = -1;
        return true;
      }
      break;
    default: break;
  }
  return QDialog::eventFilter(watched, event);
}

bool TFDownload::FormKeyDown(QKeyEvent* event) {
  const int key = event->key();
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
    int n = key - Qt::Key_F1 + 1;
    if (mods & Qt::ControlModifier) n += 10;
    if (mods & Qt::ShiftModifier) n += 10;
    if (ChannelExists(n) && Channels[static_cast<size_t>(n)]->Button->isEnabled())
      ChannelButtonClick(n);
    else
      Beep();
    // The focused control still gets the key.
    return false;
  }
  if (key == Qt::Key_D && (mods & Qt::ControlModifier) && !(mods & Qt::ShiftModifier)) {
    // In the details their own shortcut toggles them.
    if (QApplication::focusWidget() != RMenu) ToggleDetails();
    return true;
  }
  return false;
}

void TFDownload::ToggleDetails() {
  if (!PDownloadMenu->isHidden() && PDownloadMenu->height() > 0) {
    SavedDetailsHeight = PDownloadMenu->height();
    SetDetailsHeight(0);
  } else {
    SetDetailsHeight(SavedDetailsHeight);
  }
  // The channels' area takes its new height at once, before the grid is spread over it.
  if (layout()) layout()->activate();
  TimerResizeTimer();
}

void TFDownload::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Sizes are followed from the first activation on.
  if (Activated) FormResize();
}

void TFDownload::FormResize() {
  // A drag lays the grid out once, at its end.
  if (GridColumns > 0) TimerResize->start();
}

void TFDownload::Splitter1Moved() { FormResize(); }

void TFDownload::TimerResizeTimer() {
  TimerResize->stop();
  if (GridColumns <= 0 || PanelGrid.empty() || !PanelGrid[0]) return;
  std::vector<int> widths(static_cast<size_t>(GridColumns));
  std::vector<int> heights(static_cast<size_t>(GridRows));
  for (int k = 0; k < GridColumns; ++k) {
    QFrame* p = PanelGrid[static_cast<size_t>(k)];
    widths[static_cast<size_t>(k)] = p ? p->width() : 1;
  }
  for (int r = 0; r < GridRows; ++r) {
    const size_t at = static_cast<size_t>(r) * static_cast<size_t>(GridColumns);
    QFrame* p = at < PanelGrid.size() ? PanelGrid[at] : nullptr;
    heights[static_cast<size_t>(r)] = p ? p->height() : 1;
  }
  const int details = PDownloadMenu->isHidden() ? 0 : PDownloadMenu->height();
  SpreadSizes(widths.data(), GridColumns, width() - 2, 1);
  SpreadSizes(heights.data(), GridRows, height() - Panel1->height() - details - 2, 1);
  int top = 0;
  for (int r = 0; r < GridRows; ++r) {
    int left = 0;
    for (int k = 0; k < GridColumns; ++k) {
      const size_t at = static_cast<size_t>(r) * static_cast<size_t>(GridColumns) + static_cast<size_t>(k);
      // Cells of an incomplete last row have no panel.
      if (at < PanelGrid.size() && PanelGrid[at])
        PanelGrid[at]->setGeometry(left, top, widths[static_cast<size_t>(k)], heights[static_cast<size_t>(r)]);
      left += widths[static_cast<size_t>(k)];
    }
    top += heights[static_cast<size_t>(r)];
  }
}

void TFDownload::PopupMenu1Popup() {
  QTextEdit* log = PopupLog();
  DetailedLog1->setChecked(Info->DetailedLog);
  Copy1->setEnabled(log && log->textCursor().hasSelection());
  CopyAll1->setEnabled(log && !log->document()->isEmpty());
}

void TFDownload::CopyAllClick() {
  QTextEdit* log = PopupLog();
  if (!log) {
    Beep();
    return;
  }
  QGuiApplication::clipboard()->setText(log->toPlainText());
  log->moveCursor(QTextCursor::End);
}

void TFDownload::Copy1Click() {
  QTextEdit* log = PopupLog();
  if (!log || !log->textCursor().hasSelection()) {
    Beep();
    return;
  }
  log->copy();
}

void TFDownload::DetailedLog1Click() {
  Info->DetailedLog = !Info->DetailedLog;
  DetailedLog1->setChecked(Info->DetailedLog);
  const int n = PopupChannel();
  if (Info->DetailedLog && ChannelExists(n)) {
    TChannel& c = *Channels[static_cast<size_t>(n)];
    CopyRichText(c.Log, c.DetailLog);
  }
}

void TFDownload::Copy2Click() {
  QGuiApplication::clipboard()->setText(RMenu->toPlainText());
  RMenu->moveCursor(QTextCursor::End);
}

void TFDownload::Hide1Click() { ToggleDetails(); }

void TFDownload::BHelpClick() { ShowHelpTopic(HelpFilePath(), "KESTR2.htm#Download_Window"); }

void TFDownload::BShowLogClick() {
  if (LogView) return;
  LogView = new TFLog(this);
  LogView->show();
}

void TFDownload::hideEvent(QHideEvent* event) {
  // The log window goes with the download window (a minimised window keeps it).
  if (LogView && !event->spontaneous()) LogView->close();
  QDialog::hideEvent(event);
}

int TFDownload::NextOpenChannel(int start) const {
  if (start < 0 || start > ChannelCount + 1) start = 0;
  int n = start;
  for (int i = 0; i < ChannelCount; ++i) {
    n = n >= ChannelCount ? 1 : n + 1;
    if (ChannelExists(n) && Channels[static_cast<size_t>(n)]->PortOpen) return n;
  }
  return 1;
}

int TFDownload::PrevOpenChannel(int start) const {
  if (start < 0 || start > ChannelCount + 1) start = ChannelCount + 1;
  int n = start;
  for (int i = 0; i < ChannelCount; ++i) {
    n = n <= 1 ? ChannelCount : n - 1;
    if (ChannelExists(n) && Channels[static_cast<size_t>(n)]->PortOpen) return n;
  }
  return 1;
}
