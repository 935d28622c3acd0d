// Where the workstation's files live on Linux: the settings file, the help file, and the Linux places
// of the Windows default paths that the settings carry.
#pragma once

#include <string>

// The environment variable that names the settings file outright (tests and unusual installs).
constexpr const char* SettingsFileEnv = "KESTRION_INI";

// The running program's full path.
std::string ExecutablePath();

// The settings file: $KESTRION_INI when set; otherwise the executable's path with the file name's
// extension replaced by ".ini" when the executable's folder may be written; otherwise that file name
// under $XDG_CONFIG_HOME/kestrion/ (default ~/.config/kestrion/), a folder made when missing.
// Every reader and writer of the settings file takes its path from here.
std::string SettingsFilePath();
// The same choice for a given executable path (exposed for tests).
std::string SettingsFilePathFor(const std::string& executablePath);

// The help file: the executable's path with the extension ".chm".
std::string HelpFilePath();

// $XDG_DATA_HOME/kestrion (default ~/.local/share/kestrion), where the Windows default "c:\ZQYLog.txt"
// of the log file lives as ZQYLog.txt.
std::string DataFolder();
std::string DefaultLogFile();
// Makes a folder and the folders above it that are missing (for the data folder before a log file
// is first written there). True when the folder exists afterwards.
bool MakeFolders(const std::string& folder);
// A default path of the Windows program given as its Linux place; other paths unchanged.
std::string LinuxPlaceOf(const std::string& path);
