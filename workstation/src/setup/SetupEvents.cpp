// TFSetup, the main window: its first show, its first activation (the command line), its event
// filter and the client area's layout.
#include "Setup.h"

#include <sys/stat.h>

#include <algorithm>

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QTimer>

#include "Fields.h"
#include "HotPanels.h"
#include "IniFile.h"
#include "SetupCommon.h"
#include "Skins.h"
#include "Utils.h"

namespace {

const char* const BaudRatesWithPause = "57600,115200,230400,460800,921600,1295000";

// A stored position is kept while this much of the window, from its top left corner, lies on a
// screen: enough to take it with the mouse.
constexpr int KeptOnScreenSize = 100;

// The place for a window stored at at: at itself while its top left corner and KeptOnScreenSize
// pixels of it across and down lie on an available screen; else the nearest place on the screen
// that holds at (or the nearest one) where the whole window lies (its top left corner there when it
// is larger than the screen). A position read from a settings file may be any number, and a window
// with its buttons off the screen cannot be used.
QPoint KeptOnScreen(QPoint at, QSize frame) {
  const QScreen* best = nullptr;
  double bestDistance = 0;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect r = screen->availableGeometry();
    // In floating point: the distances of far positions do not fit an integer's square.
    const double x = at.x(), y = at.y();
    const double dx = x < r.left() ? r.left() - x : x > r.right() ? x - r.right() : 0;
    const double dy = y < r.top() ? r.top() - y : y > r.bottom() ? y - r.bottom() : 0;
    const double distance = dx * dx + dy * dy;
    if (!best || distance < bestDistance) {
      best = screen;
      bestDistance = distance;
    }
  }
  if (!best) return at;
  const QRect r = best->availableGeometry();
  const auto within = [&](QSize kept) {
    return QPoint(std::clamp(at.x(), r.left(), std::max(r.left(), r.left() + r.width() - kept.width())),
                  std::clamp(at.y(), r.top(), std::max(r.top(), r.top() + r.height() - kept.height())));
  };
  if (within(frame.boundedTo(QSize(KeptOnScreenSize, KeptOnScreenSize))) == at) return at;
  return within(frame);
}

bool IsConfigurationFile(const std::string& path) {
  if (!FileExists(path)) return false;
  TIniFile ini(path);
  for (const char* section : {"Files", "Flags", "Ports", "Sizes"})
    if (ini.SectionExists(section)) return true;
  return false;
}

}  // namespace

// First show, first activation, events

void TFSetup::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (Shown) return;
  Shown = true;
  FormShow();
  // The first activation also runs when the platform never activates the window.
  QTimer::singleShot(0, this, [this] { FormActivate(); });
}

bool TFSetup::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate && Shown) FormActivate();
  return QMainWindow::event(e);
}

void TFSetup::FormShow() {
  LoadFromInfo(true);
  ApplySkin();
  ReduceFlicker(this);
  // Bodies of sections that are not downloaded start grey.
  const std::pair<QWidget*, bool> bodies[] = {
      {PCust, Info->DownloadCust}, {PEEP, Info->DownloadEEP}, {PFLS, Info->DownloadFLS}};
  for (const auto& [body, on] : bodies)
    if (!on) {
      QPalette p = body->palette();
      p.setColor(QPalette::Window, ToQColor(clGray));
      body->setPalette(p);
    }
}

bool TFSetup::LoadConfigurationArgument(const std::string& path) {
  // Only a settings-format file is taken: any other file would load every key at its default, and
  // the close would write that over the operator's settings.
  if (!IsConfigurationFile(path)) {
    ShowMessage("Not a configuration file: " + path, this);
    return false;
  }
  Info->Load(path, false, &Positions);
  LoadFromInfo(true);
  return true;
}

void TFSetup::FormActivate() {
  if (Activated) return;
  Activated = true;
  setWindowTitle("Veltrano Customer Flashing Tool");
  LVersion->clear();
  PageControl1->SetTabHeight(static_cast<int>(GuiScale * 20));
  // The page control's chrome changed: the window fits itself again.
  DownloadPanels->ResetHeight();
  PageControl1Change();

  bool pause = false;
  AutoStart = false;
  for (const std::string& raw : CommandLine) {
    std::string arg = Trim(raw);
    struct stat st{};
    if (!arg.empty() && stat(arg.c_str(), &st) == 0) {
      LoadConfigurationArgument(arg);
    } else if (arg.size() == 2 && (arg[0] == '-' || arg[0] == '/')) {
      if (arg[1] == 'F' || arg[1] == 'f') AutoStart = true;
      if (arg[1] == 'D' || arg[1] == 'd') pause = true;
    }
  }
  Info->PauseAfterBoot = pause;
  if (pause) {
    const QSignalBlocker quiet(CBBaud);
    CBBaud->clear();
    CBBaud->addItems(CommaList(BaudRatesWithPause));
    SetComboTextQuiet(CBBaud, IntToStr(Info->Speed));
  }
  if (AutoStart) {
    Timer1->start();
    return;
  }
  QPoint at = pos();
  if (Positions.SetupFormLeft != -10000) at.setX(Positions.SetupFormLeft);
  if (Positions.SetupFormTop != -10000) at.setY(Positions.SetupFormTop);
  if (at != pos()) move(KeptOnScreen(at, frameGeometry().size()));
  PageControl1Change();
  BDownload->setFocus();
  // The driver-version check of the Windows program has no counterpart here: its warning was never
  // shown.
  if (!Info->readonlyMMI && Info->ShowIconsSetup) {
    int width = 0, height = 0;
    GetWorkArea(width, height);
    if (height <= 768) {
      ShowMessage(
          "You are running at a very low screen resolution.\nThe \"Show Icons\" option will now be turned off to "
          "make this window take up less space.",
          this);
      Info->ShowIconsSetup = false;
      SetShowIcons(false);
    }
  }
}

void TFSetup::Timer1Timer() {
  Timer1->stop();
  BDownloadClick();
}

bool TFSetup::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::Resize && (watched == Client || watched == PCust)) {
    if (watched == Client) LayoutClient();
    if (watched == PCust) {
      const int h = PCust->height();
      GBCust->resize(GBCust->width(), h - 6);
      LCust->resize(LCust->width(), h - 32);
      BCustExpandColapse->move(BCustExpandColapse->x(), h - 32);
    }
  }
  if (e->type() == QEvent::MouseMove && watched == LAddOnFiles->viewport()) {
    LAddOnFilesMouseMove(static_cast<QMouseEvent*>(e)->position().toPoint());
  }
  if (e->type() == QEvent::FocusIn) {
    QObject* owner = watched;
    if (auto* edit = qobject_cast<QLineEdit*>(watched); edit && qobject_cast<QComboBox*>(edit->parent()))
      owner = edit->parent();
    if (owner == CBCom) {
      // Leaving the port combo checks the port; entering does nothing.
    } else if (auto* combo = qobject_cast<QComboBox*>(owner)) {
      CBFLSChange(combo);
    }
  }
  if (e->type() == QEvent::FocusOut && (watched == CBCom || watched == CBCom->lineEdit())) {
    if (!CBCom->hasFocus() && !CBCom->lineEdit()->hasFocus()) CBComChange();
  }
  return QMainWindow::eventFilter(watched, e);
}

void TFSetup::LayoutClient() {
  const int width = Client->width();
  PageControl1->resize(width, PageControl1->height());
  PCommHolder->resize(width, PCommHolder->height());
  PBottom->setGeometry(0, Client->height() - PBottom->height(), width, PBottom->height());
  Image11->resize(width, PBottom->height());
  BDownload->move(width - 90, BDownload->y());
  if (RichEdit1 && RichEdit1->isVisible()) RichEdit1->resize(width, RichEdit1->height());
}

int TFSetup::ClientHeight() const { return height() - menuBar()->sizeHint().height(); }

void TFSetup::SetClientHeight(int h) { resize(width(), h + menuBar()->sizeHint().height()); }
