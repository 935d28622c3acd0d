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
  BReturnSetup = new QPushButton("<< &Setup", this);
  BReturnSetup->setObjectName("BReturnSetup");
  BClose = new QPushButton("Close", this);
  BClose->setObjectName("BClose");
  row->addStretch();
  row->addWidget(BReturnSetup);
  row->addWidget(BClose);
  connect(BReturnSetup, &QPushButton::clicked, this, [this] { BReturnSetupClick(); });
  connect(BClose, &QPushButton::clicked, this, [this] { close(); });
}

void TFDownload::BReturnSetupClick() {
  // Has to precede close(), which runs the whole close sequence before it returns.
  ExitOnClose = false;
  close();
}
