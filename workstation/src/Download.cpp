// TFDownload: the download window's frame.
#include "Download.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "Seams.h"

TFDownload::TFDownload(QWidget* owner) : QDialog(owner) {
  setObjectName("FDownload");
  setWindowTitle(ApplicationTitle);
  resize(500, 120);
  auto* row = new QHBoxLayout(this);
  BSetup = new QPushButton("<< &Setup", this);
  BSetup->setObjectName("BSetup");
  BClose = new QPushButton("Close", this);
  BClose->setObjectName("BClose");
  row->addStretch();
  row->addWidget(BSetup);
  row->addWidget(BClose);
  connect(BSetup, &QPushButton::clicked, this, [this] { BSetupClick(); });
  connect(BClose, &QPushButton::clicked, this, [this] { close(); });
}

void TFDownload::BSetupClick() {
  ExitOnClose = false;
  close();
}
