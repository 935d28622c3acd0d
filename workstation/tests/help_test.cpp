// The help window: a topic of a real ".chm" file opens at its page, links inside the file work,
// and a file or page the viewer cannot read falls back to the desktop's opener.
#include <gtest/gtest.h>

#include <QTextBrowser>

#include "Utils.h"
#include "WsTest.h"
#include "os/ChmHelp.h"

TEST(HelpWindow, ShowsTheTopicsPage) {
  RecordingSeams seams;
  seams.RealHelpViewer = true;
  ShowHelpTopic(TestData("Kestrion.chm"), HelpTopicOf(17));
  ASSERT_NE(HelpWindow(), nullptr);
  THelpWindow* w = HelpWindow();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Kestrion Help");
  EXPECT_TRUE(w->Browser->toPlainText().contains("One panel per channel."));
  EXPECT_EQ(w->Browser->source().fragment(), "Download_Window");
  EXPECT_TRUE(seams.Opened.empty());
  EXPECT_TRUE(seams.Messages.empty());

  // A link to another page of the help file.
  w->Browser->setSource(QUrl("Other.htm#More"));
  EXPECT_TRUE(w->Browser->toPlainText().contains("A second page."));
}

TEST(HelpWindow, UnreadableFileOrMissingPageFallsBack) {
  TempDir dir;
  std::string notChm = dir.File("Kestrion.chm");
  WriteFileText(notChm, "not a help file");
  struct Case {
    std::string file, topic;
  } cases[] = {{notChm, "KESTR2.htm#Introduction"}, {TestData("Kestrion.chm"), "Missing.htm#Introduction"}};
  for (const Case& c : cases) {
    RecordingSeams seams;
    seams.RealHelpViewer = true;
    ShowHelpTopic(c.file, c.topic);
    EXPECT_EQ(seams.Opened, std::vector<std::string>{c.file}) << c.topic;
    EXPECT_TRUE(seams.Messages.empty());
  }
}

TEST(ChmFile, ReadsObjects) {
  TChmFile file(TestData("Kestrion.chm"));
  ASSERT_TRUE(file.IsOpen());
  QByteArray page;
  ASSERT_TRUE(file.Read("/KESTR2.htm", page));
  EXPECT_TRUE(page.contains("name=\"Download_Window\""));
  EXPECT_FALSE(file.Read("/nothing.htm", page));
  EXPECT_FALSE(TChmFile("/nonexistent.chm").IsOpen());
}
