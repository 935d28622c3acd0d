// TFAbout: the about box.
#include "About.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include "Seams.h"
#include "Utils.h"

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.c_str()); }

// The picture under the title: the program's name on a gradient.
QPixmap AboutPicture(int width, int height) {
  QPixmap pixmap(width, height);
  QPainter p(&pixmap);
  QLinearGradient g(0, 0, width, 0);
  g.setColorAt(0, ToQColor(clNavy));
  g.setColorAt(1, ToQColor(clBtnFace));
  p.fillRect(pixmap.rect(), g);
  QFont f("Arial");
  f.setBold(true);
  f.setPixelSize(height / 2);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(pixmap.rect().adjusted(12, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, ApplicationTitle);
  return pixmap;
}

QLabel* BoldLabel(QWidget* parent, const char* name, int top) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  label->setAlignment(Qt::AlignCenter);
  label->setGeometry(0, top, 350, 18);
  label->hide();
  return label;
}

}  // namespace

TFAbout::TFAbout(QWidget* owner) : QDialog(owner, Qt::Tool) {
  setObjectName("FAbout");
  setWindowTitle("About");
  setFont(QFont("MS Sans Serif", 8));
  setFixedSize(350, 238);

  Label1 = new QLabel(this);
  Label1->setObjectName("Label1");
  QFont title("Arial Narrow");
  title.setBold(true);
  title.setPixelSize(20);
  Label1->setFont(title);
  QPalette black = Label1->palette();
  black.setColor(QPalette::WindowText, Qt::black);
  Label1->setPalette(black);
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setGeometry(0, 8, 350, 28);

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setGeometry(0, 44, 351, 74);
  Image1->setPixmap(AboutPicture(351, 74));

  LVersion = BoldLabel(this, "LVersion", 130);
  LInterfaceVersion = BoldLabel(this, "LInterfaceVersion", 152);

  Panel1 = new QWidget(this);
  Panel1->setObjectName("Panel1");
  Panel1->setGeometry(0, 197, 350, 41);
  Button1 = new QPushButton("OK", Panel1);
  Button1->setObjectName("Button1");
  Button1->setGeometry(137, 8, 75, 25);
  Button1->setDefault(true);
  Button1->setAutoDefault(true);
  // QDialog already takes Esc as cancel; OK is both the default and the cancel button.
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

  std::string tool, engine, interfaceVersion;
  GetVersionTexts(tool, engine, interfaceVersion, false);
  Label1->setText(Q(tool));
  if (!engine.empty()) {
    LVersion->setText(Q("Download DLL version: " + engine));
    LVersion->show();
  }

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect r = screen->geometry();
    move(r.center() - QPoint(width() / 2, height() / 2));
  }
}

void TFAbout::Button1Click() { accept(); }
