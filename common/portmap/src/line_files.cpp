// The modem-line files beside a port's link: "COM5.lines" (inputs) and "COM5.ctl" (outputs).
#include "portmap/portmap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>

namespace portmap {

// Only a regular file is read: a FIFO or a device put in its place must not block the reader.
std::optional<std::string> read_small_file(const std::string& path) {
    // O_NONBLOCK makes the open of a FIFO without a writer return at once; a plain open would wait
    // there before the type check below could turn it away.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // The check uses the open descriptor, not the path, so the file that was checked is the one
    // that is read even if a writer renames a new one into place meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[256];
    // The limit is tested before each read, so after short reads the text can end slightly above
    // 4096 bytes, at most at 4095 + 256 = 4351.
    while (text.size() < 4096) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return text;
}

namespace {

// The value of "KEY=0" / "KEY=1" among blank-separated words; a missing or malformed key is off.
bool line_value(const std::string& text, std::string_view key) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of(" \t\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string_view word(text.data() + pos, end - pos);
        // The length test comes first because it makes the two indexed accesses valid. It also
        // demands exactly one character after "=": for "CTS" a word must have 5 characters, so
        // "CTS=1x" with 6 is passed over. The first word that fits decides.
        if (word.size() == key.size() + 2 && word.substr(0, key.size()) == key && word[key.size()] == '=')
            return word[key.size() + 1] == '1';
        // Two blanks in a row give an empty word, which fails the length test.
        pos = end + 1;
    }
    return false;
}

// The temporary name extends the target's own path, which keeps both in one folder: rename()
// cannot cross file systems, and within one it swaps the file in a single step.
bool replace_file(const std::string& path, const std::string& text) {
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    // mkstemp() creates the file for its owner alone; the wider mode lets a process of another
    // user read the lines.
    if (fd < 0) return false;
    ::fchmod(fd, 0644);
    // A short write counts as a failure, so a truncated text is never renamed into place.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close() stands first in the condition so that it runs even after a failed write.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

std::string format_lines(std::initializer_list<std::pair<const char*, bool>> keys) {
    std::string text;
    for (const auto& [key, on] : keys) {
        if (!text.empty()) text += ' ';
        text += key;
        text += on ? "=1" : "=0";
    }
    return text + "\n";
}

// A fallback node has no port folder, so its path comes back empty.
std::string beside_link(const ResolvedPort& port, const char* suffix) {
    if (port.folder.empty()) return {};
    return port.folder + "/" + entry_name(port.port) + suffix;
}

}  // namespace

std::string input_lines_path(const ResolvedPort& port) { return beside_link(port, ".lines"); }
std::string output_lines_path(const ResolvedPort& port) { return beside_link(port, ".ctl"); }

std::optional<InputLines> read_input_lines(const std::string& path) {
    auto text = read_small_file(path);
    if (!text) return std::nullopt;
    // All four values come from one read, so they belong to the same written state.
    return InputLines{line_value(*text, "CTS"), line_value(*text, "DSR"), line_value(*text, "RING"),
                      line_value(*text, "RLSD")};
}

std::optional<OutputLines> read_output_lines(const std::string& path) {
    auto text = read_small_file(path);
    if (!text) return std::nullopt;
    return OutputLines{line_value(*text, "DTR"), line_value(*text, "RTS")};
}

bool write_input_lines(const std::string& path, const InputLines& lines) {
    return replace_file(path, format_lines({{"CTS", lines.cts}, {"DSR", lines.dsr}, {"RING", lines.ring},
                                            {"RLSD", lines.rlsd}}));
}

bool write_output_lines(const std::string& path, const OutputLines& lines) {
    return replace_file(path, format_lines({{"DTR", lines.dtr}, {"RTS", lines.rts}}));
}

}  // namespace portmap
