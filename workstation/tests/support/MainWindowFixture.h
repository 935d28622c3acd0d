// A main window made over a settings file of the test's own, with recording seams, and the program
// files the tests hand it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "Paths.h"
#include "Setup.h"
#include "WsTest.h"

// A file with a program header: the first word and the checksum field (byte 40) as given.
inline void WriteProgramFile(const std::string& path, uint32_t firstWord, uint32_t checksum = 0, size_t size = 2468) {
  std::string bytes(size, '\0');
  for (int i = 0; i < 4 && static_cast<size_t>(i) < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(firstWord >> (8 * i));
  for (int i = 0; i < 4 && 40u + static_cast<size_t>(i) < size; ++i)
    bytes[40 + static_cast<size_t>(i)] = static_cast<char>(checksum >> (8 * i));
  WriteFileText(path, bytes);
}

struct MainWindowFixture {
  TempDir Dir;
  std::string Ini;
  ScopedEnv Env;
  RecordingSeams Seams;
  std::unique_ptr<TFSetup> Window;

  explicit MainWindowFixture(const std::string& iniText = "", std::vector<std::string> commandLine = {},
                             int workHeight = 1024)
      : Ini(Dir.File("Kestrion.ini")), Env(SettingsFileEnv, Ini.c_str()) {
    WriteFileText(Ini, iniText);
    Seams.WorkHeight = workHeight;
    Make(std::move(commandLine));
  }

  // Makes the window again over the same settings file, as a new start of the program does.
  void Make(std::vector<std::string> commandLine = {}) {
    Window.reset();
    Window = std::make_unique<TFSetup>(std::move(commandLine));
    Window->show();
    // The first activation has run once the window carries its title.
    if (!QTest::qWaitFor([this] { return Window->windowTitle() == "Veltrano Customer Flashing Tool"; }))
      ADD_FAILURE() << "the main window was never activated";
    QApplication::processEvents();
  }

  TFSetup& W() { return *Window; }
  std::string File(const std::string& name) const { return Dir.File(name); }
  // An FLS file that raises no format warning with the engine in use.
  std::string GoodFls(const std::string& name = "phone.fls") {
    std::string path = File(name);
    WriteProgramFile(path, 3);
    return path;
  }
};
