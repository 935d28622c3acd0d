// The shared utilities: version texts and the older-engine rule through the engine seam, the help
// topics and the help fallbacks, the rich-text log functions and the work area.
#include <gtest/gtest.h>

#include <algorithm>

#include <QTextBlock>
#include <QTextEdit>

#include "StrUtils.h"
#include "Utils.h"
#include "WsTest.h"

namespace {

// The fake engine function takes no arguments, so it reads its answer from this variable. Set it
// before any call that asks for the version; null stands for an engine that returns no text.
const char* EngineText = nullptr;
const char* FakeVersion() { return EngineText; }

}  // namespace

TEST(Versions, EngineTextsThroughTheSeam) {
  ScopedEngineApi engine;
  EngineApi().get_dll_version = FakeVersion;
  struct Case {
    const char* text;
    const char* engine;
    const char* iface;
    // The rows fix the rule by example. The number at the start of the engine text decides, with a
    // sign allowed: 2.26 and -1 are legacy, 3.01 and +4.0 are not. Text with no leading number,
    // such as "X3.0" or "", counts as legacy, while twenty nines, too large for a 64-bit integer,
    // still count as a new engine.
    bool legacy;
  } cases[] = {
      {"2.26.QLM5.6,1.17", "2.26.QLM5.6", "1.17", true},
      {"3.01", "3.01", "", false},
      {"  3.1 ,  2.0 ", "3.1", "2.0", false},
      {"4.0,1.2,extra", "4.0", "1.2,extra", false},
      {"X3.0,1.0", "X3.0", "1.0", true},
      {"+4.0", "+4.0", "", false},
      {"-1", "-1", "", true},
      {"99999999999999999999", "99999999999999999999", "", false},
      {",1.0", "", "1.0", true},
      {"", "", "", true},
      {nullptr, "", "", true},
  };
  for (const Case& c : cases) {
    EngineText = c.text;
    std::string tool, ev, iv;
    GetVersionTexts(tool, ev, iv, true);
    EXPECT_EQ(tool, "v.2.18");
    EXPECT_EQ(ev, c.engine) << (c.text ? c.text : "(null)");
    EXPECT_EQ(iv, c.iface) << (c.text ? c.text : "(null)");
    // UtilsInit queries the engine again and fills the globals checked below, so EngineText must
    // already hold this row's text. UtilsDone closes each pass before the next one initialises.
    UtilsInit();
    EXPECT_EQ(EngineVersion, c.engine);
    EXPECT_EQ(ToolVersion, "v.2.18");
    EXPECT_EQ(LegacyEngine, c.legacy) << (c.text ? c.text : "(null)");
    UtilsDone();
  }
  std::string tool, ev, iv;
  // The last argument picks the form of the tool text: true gives the short "v.2.18", false the
  // full product name.
  GetVersionTexts(tool, ev, iv, false);
  EXPECT_EQ(tool, "Veltrano Customer Flashing Tool 2.18");
  // An engine without a version function must be tolerated too, giving an empty engine text
  // instead of a call through null.
  EngineApi().get_dll_version = nullptr;
  GetVersionTexts(tool, ev, iv, false);
  EXPECT_EQ(ev, "");
}

TEST(Help, TopicTables) {
  EXPECT_EQ(HelpTopicOf(17), "KESTR2.htm#Download_Window");
  EXPECT_EQ(HelpTopicOf(15), "KESTR2.htm#_channels");
  EXPECT_EQ(HelpTopicOf(35), "KESTR2.htm#DSP_File");
  // Contexts on either side of the table give an empty topic, which ShowHelpTopic takes as a
  // request to open the help file as a whole.
  for (int context : {0, 36, -1, 40}) EXPECT_EQ(HelpTopicOf(context), "") << context;
  EXPECT_EQ(SettingsHelpTopicOf(3), "KESTR2.htm#Auto_Start");
  EXPECT_EQ(SettingsHelpTopicOf(7), "KESTR2.htm#miscsetting");
  EXPECT_EQ(SettingsHelpTopicOf(9), "KESTR2.htm#Settings_Window");
  // Settings pages differ here: -1 falls back to the topic of the settings window, not to an empty
  // text.
  EXPECT_EQ(SettingsHelpTopicOf(-1), "KESTR2.htm#Settings_Window");
}

TEST(Help, ViewerThenDesktopOpenerThenMessage) {
  // The file must exist in the test data, because a missing one ends in its own message before the
  // viewer or the opener is tried.
  std::string chm = TestData("Kestrion.chm");
  // A topic that is not blank goes to the viewer first. If that fails, the desktop opens the file,
  // and only if this fails too does a message appear. A blank topic skips the viewer, so
  // viewerResult has no effect in those rows.
  struct Case {
    std::string topic;
    bool viewerResult;
    bool openResult;
    bool viewerAsked;
    bool opened;
    const char* message;  // null: none
  } cases[] = {
      {"KESTR2.htm#Download_Window", true, true, true, false, nullptr},
      {"  KESTR2.htm#Skin  ", true, true, true, false, nullptr},
      {"", true, true, false, true, nullptr},
      {"   ", true, true, false, true, nullptr},
      {"KESTR2.htm#Download_Window", false, true, true, true, nullptr},
      {"KESTR2.htm#Download_Window", false, false, true, true, "Error showing help"},
      {"", true, false, false, true, "Error showing help"},
  };
  for (const Case& c : cases) {
    RecordingSeams seams;
    seams.HelpResult = c.viewerResult;
    seams.OpenResult = c.openResult;
    ShowHelpTopic(chm, c.topic);
    // ASSERT is needed rather than EXPECT because element 0 is read next; with an empty list that
    // would be out of range.
    ASSERT_EQ(seams.HelpCalls.size(), c.viewerAsked ? 1u : 0u) << c.topic;
    if (c.viewerAsked) {
      EXPECT_EQ(seams.HelpCalls[0].File, chm);
      EXPECT_EQ(seams.HelpCalls[0].Topic, Trim(c.topic));
    }
    EXPECT_EQ(seams.Opened, c.opened ? std::vector<std::string>{chm} : std::vector<std::string>{}) << c.topic;
    ASSERT_EQ(seams.Messages.size(), c.message ? 1u : 0u) << c.topic;
    if (c.message) {
      EXPECT_EQ(seams.Messages[0].Text, c.message);
      EXPECT_EQ(seams.Messages[0].Caption, "Kestrion");
    }
  }
}

TEST(Help, NoViewerOpensTheFileOnTheDesktop) {
  RecordingSeams seams;
  // A null viewer has to act like one that failed: the file goes to the desktop opener and no
  // error is shown.
  Seams().HelpViewer = nullptr;
  ShowHelpTopic(TestData("Kestrion.chm"), "KESTR2.htm#Download_Window");
  EXPECT_EQ(seams.Opened, std::vector<std::string>{TestData("Kestrion.chm")});
  EXPECT_TRUE(seams.Messages.empty());
}

TEST(Help, MissingHelpFile) {
  RecordingSeams seams;
  TempDir dir;
  // The second path is a directory that exists, so existence alone is not enough; it must be a
  // file. Messages are cleared for each path, while the viewer and opener lists are left to build
  // up so that the checks after the loop cover both.
  for (std::string path : {dir.File("Kestrion.chm"), dir.Path()}) {
    seams.Messages.clear();
    ShowHelpTopic(path, "KESTR2.htm#Introduction");
    ASSERT_EQ(seams.Messages.size(), 1u);
    EXPECT_EQ(seams.Messages[0].Text, "Can't find help file: " + path);
  }
  EXPECT_TRUE(seams.HelpCalls.empty());
  EXPECT_TRUE(seams.Opened.empty());
}

namespace {

// One stretch of text in a single style. Paragraph separators are entries as well, with an invalid
// colour and no bold.
struct TextRun {
  QString text;
  QColor color;
  bool bold;
};

// The document as runs of text with their colour and weight, paragraphs separated by "\n".
std::vector<TextRun> Runs(QTextEdit& edit) {
  std::vector<TextRun> runs;
  for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next()) {
    if (b != edit.document()->begin()) runs.push_back({"\n", QColor(), false});
    // Qt joins neighbouring text of equal format into one fragment, so the number of runs shows
    // where the style changes, not how many appends were made.
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      QTextFragment f = it.fragment();
      runs.push_back({f.text(), f.charFormat().foreground().color(), f.charFormat().fontWeight() >= QFont::Bold});
    }
  }
  return runs;
}

}  // namespace

TEST(RichText, AppendingKeepsTheStyleOfEachPart) {
  QTextEdit edit;
  // The true argument ends the error line, which is why the next text starts a new paragraph and a
  // "\n" run stands at index 1. The other two appends add no break and share a paragraph.
  AppendErrorText(&edit, "Boot failed: <b>no</b>", true);
  AppendColoredText(&edit, "after", clGreen);
  AppendBoldText(&edit, " label", clNavy);
  auto runs = Runs(edit);
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].text, "Boot failed: <b>no</b>");  // plain text, never markup
  EXPECT_EQ(runs[0].color, QColor(255, 0, 0));
  EXPECT_TRUE(runs[0].bold);
  EXPECT_EQ(runs[1].text, "\n");
  EXPECT_EQ(runs[2].text, "after");
  EXPECT_EQ(runs[2].color, QColor(0, 128, 0));
  EXPECT_FALSE(runs[2].bold);
  EXPECT_EQ(runs[3].text, " label");
  EXPECT_EQ(runs[3].color, QColor(0, 0, 128));
  EXPECT_TRUE(runs[3].bold);
  EXPECT_EQ(edit.toPlainText(), "Boot failed: <b>no</b>\nafter label");
}

TEST(RichText, EditIsBackInNormalStyleAfterEachAppend) {
  // Text the control itself takes next (its own cursor, append) is in the normal style again.
  QTextEdit edit;
  AppendBoldText(&edit, "Label:", clNavy);
  edit.insertPlainText(" value");
  AppendErrorText(&edit, " failed", false);
  edit.append("next");
  AppendColoredText(&edit, " green", clGreen);
  edit.insertPlainText(" plain");
  auto runs = Runs(edit);
  for (const char* text : {" value", "next", " plain"}) {
    // The search needs the exact text. Had the bold navy style carried on, "Label:" and " value"
    // would be one run, "Label: value", and nothing would be found.
    auto it = std::find_if(runs.begin(), runs.end(), [&](const TextRun& r) { return r.text == text; });
    ASSERT_NE(it, runs.end()) << text << " runs on in the style before it: " << edit.toHtml().toStdString();
    EXPECT_FALSE(it->bold) << text;
    EXPECT_EQ(it->color, ToQColor(clWindowText)) << text;
  }
}

TEST(RichText, ErrorTextWithoutLineBreakAndLineEnds) {
  QTextEdit edit;
  // A "\r\n" pair counts as one break and a lone "\r" as another, giving three blocks; counting
  // the pair twice would give four. With false, no break follows the text.
  AppendErrorText(&edit, "one\r\ntwo\rthree", false);
  EXPECT_EQ(edit.toPlainText(), "one\ntwo\nthree");
  EXPECT_EQ(edit.document()->blockCount(), 3);
}

TEST(RichText, AddedLinesEndWithALineBreak) {
  QTextEdit edit;
  AddRichLine(&edit, "first");
  AddRichLine(&edit, "second");
  EXPECT_EQ(edit.toPlainText(), "first\nsecond\n");
  AppendColoredText(&edit, "partial", clNavy);
  // The cursor stands after "partial", not at the start of a line, so AddRichLine breaks the line
  // first. After "first" and its break no such extra one is added, or an empty line would appear.
  AddRichLine(&edit, "third");
  EXPECT_EQ(edit.toPlainText(), "first\nsecond\npartial\nthird\n");
  auto runs = Runs(edit);
  EXPECT_FALSE(runs.back().bold);
}

TEST(RichText, CopyKeepsFormattingAndAppendAddsLines) {
  QTextEdit source, destination, extra;
  AddRichLine(&source, "Channel 1");
  AppendErrorText(&source, "Timeout", true);
  AddRichLine(&extra, "detail one");
  AddRichLine(&extra, "detail two");
  // Old text shows that CopyRichText replaces the content instead of adding to it.
  destination.setPlainText("old content");

  CopyRichText(&destination, &source);
  EXPECT_EQ(destination.toPlainText(), source.toPlainText());
  auto runs = Runs(destination);
  auto it = std::find_if(runs.begin(), runs.end(), [](const TextRun& r) { return r.text == "Timeout"; });
  ASSERT_NE(it, runs.end());
  EXPECT_TRUE(it->bold);
  EXPECT_EQ(it->color, QColor(255, 0, 0));
  // The cursor must be left at the end, so that text inserted there later follows the copied
  // content.
  EXPECT_TRUE(destination.textCursor().atEnd());

  // The destination already holds a copy of the source, yet "Channel 1" appears once in the
  // result: the content is rebuilt from the source, then the extra lines follow.
  CopyRichTextAppend(&destination, &source, &extra);
  EXPECT_EQ(destination.toPlainText(), "Channel 1\nTimeout\ndetail one\ndetail two\n");
}

TEST(WorkArea, ThroughTheSeam) {
  RecordingSeams seams;
  seams.WorkWidth = 1920;
  seams.WorkHeight = 1050;
  int w = 0, h = 0;
  GetWorkArea(w, h);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1050);
  // From here the size comes from the real screen. Its dimensions depend on the platform, so only
  // positive values are expected.
  ResetSeams();
  GetWorkArea(w, h);
  EXPECT_GT(w, 0);  // the offscreen screen
  EXPECT_GT(h, 0);
}

TEST(Dialogs, WindowsFiltersAndTheFileDialogSeam) {
  // Windows filters alternate label and pattern, separated by "|"; Qt wants one entry per pair,
  // joined by ";;". A label that already shows its pattern in brackets is kept as it is.
  EXPECT_EQ(QtFilterOf("UMTS Co-processor software (*.fwn)|*.fwn|Any File (*.*)|*.*"),
            "UMTS Co-processor software (*.fwn);;Any File (*.*)");
  // Without brackets in the label the patterns are added, with the semicolons turned into blanks
  // as Qt expects.
  EXPECT_EQ(QtFilterOf("Images|*.fls;*.eep"), "Images (*.fls *.eep)");
  EXPECT_EQ(QtFilterOf(""), "");

  RecordingSeams seams;
  TOpenDialog open;
  open.Title = "Load Config File";
  open.Filter = "Config (*.spk)|*.spk";
  // With no file name queued the dialog acts as cancelled. It is still recorded, so it is entry 0
  // of the three checked below.
  EXPECT_FALSE(open.Execute());
  seams.FileNames.push_back("/cfg/line3.spk");
  EXPECT_TRUE(open.Execute());
  EXPECT_EQ(open.FileName, "/cfg/line3.spk");
  TSaveDialog save;
  seams.FileNames.push_back("/cfg/new.spk");
  EXPECT_TRUE(save.Execute());
  ASSERT_EQ(seams.FileDialogs.size(), 3u);
  EXPECT_EQ(seams.FileDialogs[0].Title, "Load Config File");
  EXPECT_FALSE(seams.FileDialogs[1].Save);
  EXPECT_TRUE(seams.FileDialogs[2].Save);
  EXPECT_TRUE(seams.FileDialogs[2].OverwritePrompt);

  std::string value = "1";
  // The input box follows the same pattern: no queued answer means cancel, and a queued one is
  // written over the value passed in.
  EXPECT_FALSE(InputQuery("Kestrion", "Channel:", value));
  seams.InputAnswers.push_back("7");
  EXPECT_TRUE(InputQuery("Kestrion", "Channel:", value));
  EXPECT_EQ(value, "7");
}
