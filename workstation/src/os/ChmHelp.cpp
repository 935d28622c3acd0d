// The help viewer over chmlib.
#include "os/ChmHelp.h"

#include <chm_lib.h>

#include <QFileInfo>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Shows pages of a ".chm" file in a single reused window. ShowChmTopic makes the window when
// needed, and ShowTopic opens the file and checks that the page exists before handing both to the
// browser. The browser then fetches the page and what it refers to through loadResource, which
// reads from the shared TChmFile. The file's handle is closed when its last owner lets go.
const char* const Scheme = "chm";

THelpWindow* TheHelpWindow = nullptr;

// "KESTR2.htm#Download_Window" as the URL of the page inside the help file.
QUrl TopicUrl(const std::string& topic) {
  QString t = QString::fromUtf8(topic.c_str());
  QString fragment;
  int hash = static_cast<int>(t.indexOf('#'));
  if (hash >= 0) {
    fragment = t.mid(hash + 1);
    t = t.left(hash);
  }
  while (t.startsWith('/')) t.remove(0, 1);
  QUrl url;
  url.setScheme(Scheme);
  // "KESTR2.htm#Skin" becomes path "/KESTR2.htm" with fragment "Skin"; the leading slash is the
  // form in which objects are looked up in the file.
  url.setPath("/" + t);
  if (!fragment.isEmpty()) url.setFragment(fragment);
  return url;
}

}  // namespace

TChmFile::TChmFile(const std::string& path) : Handle(chm_open(path.c_str())) {}

TChmFile::~TChmFile() {
  if (Handle) chm_close(Handle);
}

bool TChmFile::Read(const std::string& objectPath, QByteArray& data) const {
  if (!Handle) return false;
  chmUnitInfo ui;
  if (chm_resolve_object(Handle, objectPath.c_str(), &ui) != CHM_RESOLVE_SUCCESS) return false;
  if (ui.length > (64u << 20)) return false;  // no page of a help file is this large
  data.resize(static_cast<qsizetype>(ui.length));
  LONGINT64 got = chm_retrieve_object(Handle, &ui, reinterpret_cast<unsigned char*>(data.data()), 0,
                                      static_cast<LONGINT64>(ui.length));
  // A short read counts as a failure, so a partly read page is not shown.
  if (got != static_cast<LONGINT64>(ui.length)) {
    data.clear();
    return false;
  }
  return true;
}

TChmBrowser::TChmBrowser(std::shared_ptr<TChmFile> file, QWidget* parent) : QTextBrowser(parent), File(std::move(file)) {
  setOpenLinks(true);
  setOpenExternalLinks(false);
}

QVariant TChmBrowser::loadResource(int type, const QUrl& name) {
  QUrl url = name;
  // With chm:/KESTR2.htm as the source, "a.png" resolves to chm:/a.png. URLs of other schemes get
  // no data.
  if (url.isRelative()) url = source().resolved(name);
  if (url.scheme() != Scheme || !File) return QVariant();
  QByteArray data;
  if (!File->Read(url.path().toStdString(), data)) return QVariant();
  (void)type;
  return data;
}

THelpWindow::THelpWindow() : QWidget(nullptr), Browser(new TChmBrowser(nullptr, this)) {
  setObjectName("HelpWindow");
  // An open help window does not keep the program running once the main window has closed.
  setAttribute(Qt::WA_QuitOnClose, false);
  Browser->setObjectName("Browser");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Browser);
  resize(640, 480);
}

bool THelpWindow::ShowTopic(const std::string& helpFile, const std::string& topic) {
  auto file = std::make_shared<TChmFile>(helpFile);
  if (!file->IsOpen()) return false;
  QUrl url = TopicUrl(topic);
  QByteArray page;
  // Read before any member changes, so a missing page leaves the one on display untouched.
  if (!file->Read(url.path().toStdString(), page)) return false;
  File = file;
  FileName = helpFile;
  // Must come before setSource, which loads the page at once through loadResource and would
  // otherwise read the previous file, or none.
  Browser->SetFile(File);
  Browser->setSource(url, QTextDocument::HtmlResource);
  QString title = Browser->documentTitle();
  setWindowTitle(title.isEmpty() ? QFileInfo(QString::fromStdString(helpFile)).fileName() : title);
  show();
  raise();
  activateWindow();
  return true;
}

bool ShowChmTopic(const std::string& helpFile, const std::string& topic) {
  // The window is kept even if the topic fails; it then simply stays hidden when new.
  if (!TheHelpWindow) TheHelpWindow = new THelpWindow();
  return TheHelpWindow->ShowTopic(helpFile, topic);
}

THelpWindow* HelpWindow() { return TheHelpWindow; }

void CloseHelpWindow() {
  delete TheHelpWindow;
  // Reset so that a later ShowChmTopic makes a new window and a second close does nothing.
  TheHelpWindow = nullptr;
}
