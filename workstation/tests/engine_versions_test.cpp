// The version texts, the older-engine rule and the about box against the real engine library.
#include <gtest/gtest.h>

#include <QLabel>

#include "About.h"
#include "EngineApi.h"
#include "Utils.h"
#include "WsTest.h"

TEST(RealEngine, VersionTextsAndLegacyRule) {
  ResetEngineApi();
  std::string tool, engine, iface;
  GetVersionTexts(tool, engine, iface, false);
  EXPECT_EQ(tool, "Veltrano Customer Flashing Tool 2.18");
  EXPECT_EQ(engine, "2.26.QLM5.6");
  EXPECT_EQ(iface, "1.17");
  UtilsInit();
  EXPECT_EQ(ToolVersion, "v.2.18");
  EXPECT_EQ(EngineVersion, "2.26.QLM5.6");
  EXPECT_TRUE(LegacyEngine);  // the engine's own 2.26 expects the older program format
  UtilsDone();
}

TEST(RealEngine, AboutBoxShowsTheEngineVersion) {
  ResetEngineApi();
  TFAbout about(nullptr);
  about.show();
  EXPECT_TRUE(about.LVersion->isVisible());
  EXPECT_EQ(about.LVersion->text(), "Download DLL version: 2.26.QLM5.6");
  EXPECT_FALSE(about.LInterfaceVersion->isVisible());
  about.Button1Click();
  EXPECT_FALSE(about.isVisible());
}
