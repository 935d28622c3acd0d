// THotPanels: the section stack.
#include "HotPanels.h"

#include <algorithm>

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyleOptionFocusRect>

#include "Skins.h"
#include "Utils.h"

namespace {

// The property that carries a header control's section index.
const char* const TagProperty = "tag";
// The property a window's help lookup reads.
const char* const HelpContextProperty = "HelpContext";

constexpr TColor CaptionColor = clMaroon;  // 0x000080

int TagOf(const QObject* o) {
  QVariant v = o->property(TagProperty);
  return v.isValid() ? v.toInt() : -1;
}

QFont CaptionFont() {
  QFont f("MS Sans Serif");
  f.setPointSize(8);
  f.setBold(true);
  return f;
}

// The caption's text as drawn: accelerator marks removed, "&&" kept as one "&".
QString DrawnText(const QString& caption) {
  QString out;
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    out += caption[i];
  }
  return out;
}

void SetTextColor(QWidget* w, TColor color) {
  QPalette p = w->palette();
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(g, QPalette::WindowText, ToQColor(color));
    p.setColor(g, QPalette::ButtonText, ToQColor(color));
    p.setColor(g, QPalette::Text, ToQColor(color));
  }
  w->setPalette(p);
}

// The focus rectangle the hidden button's caption shows, in the style's own drawing.
class TFocusFrame : public QWidget {
 public:
  explicit TFocusFrame(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setObjectName("FocusFrame");
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    // Shown only while the hidden button has the focus, so the style draws it whatever its own rule
    // for focus that came by mouse.
    option.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
    option.rect = rect();
    option.backgroundColor = palette().color(QPalette::Window);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
  }
};

}  // namespace

// Carries the events of the controls the stack made to its handlers: clicks on the header's pictures
// and caption, focus entering and leaving the check boxes and hidden buttons, and the host's resize.
class THotPanelsEvents : public QObject {
 public:
  THotPanelsEvents(THotPanels* panels, QWidget* host) : QObject(host), Panels(panels) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Resize:
        if (watched == Panels->HostControl) Panels->Widen();
        break;
      case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && qobject_cast<QLabel*>(watched)) {
          Panels->HeaderClick(watched);
          return true;
        }
        break;
      case QEvent::FocusIn:
      case QEvent::FocusOut: {
        int index = TagOf(watched);
        if (!Panels->Valid(index)) break;
        const THotPanelItem& item = Panels->Items[static_cast<size_t>(index)];
        bool in = event->type() == QEvent::FocusIn;
        if (watched == item.CheckBox)
          in ? Panels->CheckBoxEnter(index) : Panels->CheckBoxExit(index);
        else if (watched == item.Button)
          in ? Panels->ButtonEnter(index) : Panels->ButtonExit(index);
        break;
      }
      default: break;
    }
    return false;
  }

 private:
  THotPanels* Panels;
};

THotPanels::THotPanels(QWidget* host) : HostControl(host) {
  Events = new THotPanelsEvents(this, host);
  host->installEventFilter(Events);
}

THotPanels::~THotPanels() {
  HideFocusFrame();
  // The headers belong to the host; only the event carrier, which calls back into this stack, goes.
  delete Events.data();
}

void THotPanels::Paint(QWidget* w, TColor color) {
  if (!w) return;
  QPalette p = w->palette();
  p.setColor(QPalette::Window, ToQColor(color));
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

int THotPanels::AddPanel(QWidget* body, const std::string& caption, const QImage& icon, bool withCheckBox) {
  QWidget* host = HostControl;
  const int index = Count();
  const QVariant tag(index);
  const QVariant help = body->property(HelpContextProperty);
  THotPanelItem item;
  item.Body = body;
  body->setGeometry(0, body->y(), host->width(), body->height());

  const int height = HeaderHeight();
  item.Header = new QFrame(host);
  item.Header->setObjectName(body->objectName() + "Header");
  item.Header->setGeometry(0, 0, host->width(), height);
  item.Header->setCursor(Qt::PointingHandCursor);
  item.Header->setProperty(TagProperty, tag);
  if (help.isValid()) item.Header->setProperty(HelpContextProperty, help);
  Paint(item.Header, HeaderColor);

  item.Background = new TImage(item.Header);
  item.Background->setAttribute(Qt::WA_TranslucentBackground, false);
  item.Background->SetStretch(true);
  item.Background->setGeometry(0, 0, host->width(), height);
  item.Background->SetPicture(HeaderPicture);
  item.Background->setProperty(TagProperty, tag);
  item.Background->lower();
  item.Background->installEventFilter(Events);

  item.Icon = new TImage(item.Header);
  item.Icon->setGeometry(4, 0, 27, 27);
  item.Icon->SetPicture(icon);
  item.Icon->AutoSize();
  item.Icon->move(4, std::max(1, (height - item.Icon->height()) / 2));
  item.Icon->setVisible(Large);
  item.Icon->setProperty(TagProperty, tag);
  item.Icon->installEventFilter(Events);

  QWidget* focusTarget = nullptr;
  if (withCheckBox) {
    item.CheckBox = new QCheckBox(item.Header);
    item.CheckBox->setObjectName(body->objectName() + "CheckBox");
    item.CheckBox->setText("");
    item.CheckBox->setFont(CaptionFont());
    SetTextColor(item.CheckBox, CaptionColor);
    Paint(item.CheckBox, HeaderColor);
    item.CheckBox->setCursor(Qt::PointingHandCursor);
    item.CheckBox->setProperty(TagProperty, tag);
    if (help.isValid()) item.CheckBox->setProperty(HelpContextProperty, help);
    item.CheckBox->installEventFilter(Events);
    QObject::connect(item.CheckBox, &QCheckBox::clicked, Events, [this, index] { CheckBoxClick(index); });
    focusTarget = item.CheckBox;
  } else {
    item.Button = new QPushButton(item.Header);
    item.Button->setObjectName(body->objectName() + "Button");
    item.Button->setGeometry(-100, 0, 10, height);
    item.Button->setFocusPolicy(Qt::StrongFocus);
    item.Button->setProperty(TagProperty, tag);
    if (help.isValid()) item.Button->setProperty(HelpContextProperty, help);
    item.Button->installEventFilter(Events);
    QObject::connect(item.Button, &QPushButton::clicked, Events, [this, index] { ButtonClick(index); });
    focusTarget = item.Button;
  }

  item.Caption = new QLabel(QString::fromStdString(caption), item.Header);
  item.Caption->setObjectName(body->objectName() + "Caption");
  item.Caption->setFont(CaptionFont());
  SetTextColor(item.Caption, CaptionColor);
  item.Caption->setAttribute(Qt::WA_TranslucentBackground);
  item.Caption->setBuddy(focusTarget);
  item.Caption->setProperty(TagProperty, tag);
  item.Caption->installEventFilter(Events);
  item.Caption->adjustSize();

  item.Indicator = new QFrame(item.Header);
  item.Indicator->setObjectName(body->objectName() + "Indicator");
  item.Indicator->setFrameStyle(QFrame::Panel | QFrame::Raised);
  item.Indicator->setLineWidth(1);
  item.Indicator->resize(12, 18);
  item.Indicator->hide();

  PlaceHeader(item);
  item.Header->show();

  // The header takes the body's place in the tab order: the body, moved out of the window and back,
  // goes to the end of the focus chain, behind the header just made.
  body->setParent(nullptr);
  body->setParent(host);

  Items.push_back(item);
  Arrange();
  if (!withCheckBox) UpdateIndicator(index);
  return index;
}

void THotPanels::PlaceHeader(THotPanelItem& item) {
  const bool box = item.CheckBox != nullptr;
  const int shift = Large ? 0 : 35;  // small headers lose the icon's room
  const int height = HeaderHeight();
  item.Header->resize(item.Header->width(), height);
  item.Background->setGeometry(0, 0, item.Header->width(), height);
  if (box) item.CheckBox->setGeometry(39 - shift, Large ? 7 : 3, 14, 13);
  if (item.Button) item.Button->setGeometry(-100, 0, 10, height);
  item.Caption->move((box ? 58 : 61) - shift, Large ? 8 : 3);
  item.Icon->setVisible(Large);
  item.Indicator->move(item.Header->width() - 12, Large ? 12 : 2);
}

void THotPanels::Widen() {
  if (!HostControl) return;
  const int width = HostControl->width();
  for (THotPanelItem& item : Items) {
    item.Header->resize(width, item.Header->height());
    item.Background->resize(width, item.Header->height());
    item.Indicator->move(width - 12, item.Indicator->y());
    item.Body->resize(width, item.Body->height());
  }
}

void THotPanels::BeginUpdate() { Updating = true; }

void THotPanels::EndUpdate() {
  Updating = false;
  Arrange();
}

void THotPanels::Arrange() {
  if (Updating || !HostControl) return;
  const int width = HostControl->width();
  int y = 0;
  for (THotPanelItem& item : Items) {
    item.Header->setGeometry(0, y, width, item.Header->height());
    y += item.Header->height();
    item.Body->setGeometry(0, y, width, item.Body->height());
    item.Body->show();
    const auto children = item.Body->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) child->setEnabled(true);
    if (item.On) {
      Paint(item.Body, clBtnFace);
    } else {
      Paint(item.Body, clGray);
      for (QWidget* child : children) child->setEnabled(false);
    }
    y += item.Body->height();
  }
  Total = y;
  if (Hook && Total != LastHeight) {
    LastHeight = Total;
    Hook(HookContext, Total);
  }
}

void THotPanels::ResetHeight() { LastHeight = -1; }

void THotPanels::SetOnHeightChange(THeightHook hook, void* context) {
  Hook = hook;
  HookContext = context;
  LastHeight = -1;
}

void THotPanels::SetHeaderColor(TColor color) {
  HeaderColor = color;
  for (THotPanelItem& item : Items) {
    Paint(item.Body, color);
    Paint(item.Header, color);
    Paint(item.CheckBox, color);
  }
}

void THotPanels::SetHeaderPicture(const QImage& picture) {
  HeaderPicture = picture;
  for (THotPanelItem& item : Items) item.Background->SetPicture(picture);
}

bool THotPanels::IsOn(int index) const { return Valid(index) && Items[static_cast<size_t>(index)].On; }

void THotPanels::SetPanelOn(int index, bool on) {
  if (!Valid(index) || Items[static_cast<size_t>(index)].On == on) return;
  Items[static_cast<size_t>(index)].On = on;
  UpdateIndicator(index);
  Arrange();
}

void THotPanels::SetChecked(int index, bool state) {
  if (!Valid(index)) return;
  QCheckBox* box = Items[static_cast<size_t>(index)].CheckBox;
  if (!box || box->isChecked() == state) return;
  {
    const QSignalBlocker quiet(box);
    box->setChecked(state);
  }
  UpdateIndicator(index);
  Arrange();
}

bool THotPanels::IsChecked(int index) const {
  if (!Valid(index)) return false;
  const QCheckBox* box = Items[static_cast<size_t>(index)].CheckBox;
  return box && box->isChecked();
}

void THotPanels::UpdateIndicator(int index) {
  if (!Valid(index)) return;
  const THotPanelItem& item = Items[static_cast<size_t>(index)];
  item.Indicator->setVisible(!item.CheckBox || item.CheckBox->isChecked());
}

void THotPanels::EnableAll(bool enable) {
  BeginUpdate();
  for (int i = 0; i < Count(); ++i) {
    THotPanelItem& item = Items[static_cast<size_t>(i)];
    if (enable) {
      if (item.CheckBox && item.CheckBox->isChecked()) item.On = true;
      UpdateIndicator(i);
    } else {
      item.On = false;
      item.Indicator->hide();
    }
    if (item.CheckBox) item.CheckBox->setEnabled(enable);
    item.Body->setEnabled(enable);
    item.Header->setEnabled(enable);
  }
  EndUpdate();
}

void THotPanels::SetLargeHeaders(bool large) {
  if (large == Large) return;
  Large = large;
  HideFocusFrame();
  for (THotPanelItem& item : Items) PlaceHeader(item);
  Arrange();
}

void THotPanels::HeaderClick(QObject* sender) {
  // Only the pictures and the caption count; both are labels.
  if (!qobject_cast<QLabel*>(sender)) return;
  int index = TagOf(sender);
  if (!Valid(index)) return;
  THotPanelItem& item = Items[static_cast<size_t>(index)];
  if (item.CheckBox) {
    item.CheckBox->setFocus(Qt::MouseFocusReason);
    {
      const QSignalBlocker quiet(item.CheckBox);
      item.CheckBox->toggle();
    }
    CheckBoxClick(index);
  } else {
    item.Button->setFocus(Qt::MouseFocusReason);
    SetPanelOn(index, !item.On);
  }
}

void THotPanels::CheckBoxEnter(int index) {
  if (!Valid(index)) return;
  THotPanelItem& item = Items[static_cast<size_t>(index)];
  if (!item.CheckBox) return;
  item.CheckBox->setText(item.Caption->text());
  // The box now draws the caption, so the focus rectangle surrounds it. The room before the text is
  // the style's indicator and gap (15 pixels on the classic style), plus the focus rectangle's margin.
  const QStyle* style = item.CheckBox->style();
  int room = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, item.CheckBox) +
             style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, item.CheckBox) + 2;
  int textWidth = QFontMetrics(item.Caption->font()).horizontalAdvance(DrawnText(item.Caption->text()));
  item.CheckBox->resize(textWidth + std::max(15, room), 14);
  item.Caption->hide();
}

void THotPanels::CheckBoxExit(int index) {
  if (!Valid(index)) return;
  THotPanelItem& item = Items[static_cast<size_t>(index)];
  if (!item.CheckBox) return;
  item.CheckBox->resize(13, 13);
  item.CheckBox->setText(" ");
  item.Caption->show();
}

void THotPanels::CheckBoxClick(int index) {
  if (!Valid(index)) return;
  THotPanelItem& item = Items[static_cast<size_t>(index)];
  item.On = item.CheckBox && item.CheckBox->isChecked();
  UpdateIndicator(index);
  Arrange();
}

void THotPanels::ButtonEnter(int index) {
  if (!Valid(index)) return;
  ShowFocusFrame(Items[static_cast<size_t>(index)].Caption);
}

void THotPanels::ButtonExit(int) { HideFocusFrame(); }

void THotPanels::ButtonClick(int index) {
  if (!Valid(index)) return;
  SetPanelOn(index, !Items[static_cast<size_t>(index)].On);
}

void THotPanels::ShowFocusFrame(QWidget* control) {
  HideFocusFrame();
  if (!control || !control->parentWidget()) return;
  auto* frame = new TFocusFrame(control->parentWidget());
  frame->setGeometry(control->geometry().adjusted(-1, -1, 1, 1));
  frame->show();
  frame->raise();
  control->raise();
  Frame = frame;
}

void THotPanels::HideFocusFrame() {
  delete Frame.data();
  Frame = nullptr;
}
