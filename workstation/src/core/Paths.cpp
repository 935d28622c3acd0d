// Where the workstation's files live on Linux.
#include "Paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "StrUtils.h"

namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return (home && *home) ? home : "/tmp";
}

// An XDG base folder: the variable when it holds an absolute path, else the fallback under home.
std::string XdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  return HomeFolder() + "/" + fallback;
}

const char* const WindowsLogFile = "c:\\ZQYLog.txt";

}  // namespace

bool MakeFolders(const std::string& folder) {
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/') {
      std::string part = folder.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("Kestrion");
}

std::string SettingsFilePathFor(const std::string& executablePath) {
  const char* overridePath = std::getenv(SettingsFileEnv);
  if (overridePath && *overridePath) return overridePath;
  std::string beside = ChangeFileExt(executablePath, ".ini");
  std::string folder = ExtractFilePath(beside);
  if (access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0) return beside;
  std::string config = XdgFolder("XDG_CONFIG_HOME", ".config") + "/kestrion";
  MakeFolders(config);
  return config + "/" + ExtractFileName(beside);
}

std::string SettingsFilePath() { return SettingsFilePathFor(ExecutablePath()); }

std::string HelpFilePath() { return ChangeFileExt(ExecutablePath(), ".chm"); }

std::string DataFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share") + "/kestrion"; }

std::string DefaultLogFile() { return DataFolder() + "/ZQYLog.txt"; }

std::string LinuxPlaceOf(const std::string& path) {
  if (SameText(path, WindowsLogFile) || SameText(path, "c:/ZQYLog.txt")) return DefaultLogFile();
  return path;
}
