// Port names, their resolution through the port folders and fallbacks, and the listing of ports.
#include "portmap/portmap.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace portmap {

namespace {

constexpr std::string_view device_prefix = "\\\\.\\";
constexpr unsigned max_port_number = 255;

// Only `text` is folded to upper case, so `word` must be given in capitals. The folding covers a
// to z and does not depend on the locale.
bool starts_with_nocase(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i]) return false;
    }
    return true;
}

std::optional<unsigned> parse_number(std::string_view digits) {
    // Three digits at most keep the value at or below 999, so the sum below cannot overflow.
    // Refusing a leading zero also refuses 0 itself.
    if (digits.empty() || digits.size() > 3 || digits[0] == '0') return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > max_port_number) return std::nullopt;
    return value;
}

// The target of a path with links followed; nullopt when it does not exist.
std::optional<struct stat> stat_target(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

// lstat() looks at the link itself, so a dangling link still counts as an entry. resolve_port
// needs this to tell a name whose device is gone from a name the folder does not hold.
bool entry_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The number must be at least 1, or the unsigned n - 1 would wrap around; resolve_port checks that
// first. COM100 gives ttyS99, COM101 gives ttyUSB0, COM200 gives ttyUSB99, and COM201 to COM255
// have no fallback.
std::optional<std::string> fallback_node(const PortName& port, const std::string& dev_root) {
    unsigned n = port.number;
    if (port.kind == PortKind::Usb) return dev_root + "/ttyACM" + std::to_string(n - 1);
    if (n <= 100) return dev_root + "/ttyS" + std::to_string(n - 1);
    if (n <= 200) return dev_root + "/ttyUSB" + std::to_string(n - 101);
    return std::nullopt;
}

// The port entries of one folder (links named like ports), in directory order.
std::vector<PortName> folder_entries(const std::string& folder) {
    std::vector<PortName> found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return found;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        // The prefix is added because the parser takes a USB name only with it. Files such as
        // "COM5.lines" drop out here, since the number may hold nothing but digits.
        auto port = parse_port_name(std::string(device_prefix) + entry->d_name);
        // Only the canonical link names count: "COM5", not "com5" or "\\.\COM5".
        if (port && name == entry_name(*port)) found.push_back(*port);
    }
    ::closedir(dir);
    return found;
}

// Whether any entry of the ordinary port folders leads to the same file as the fallback node.
bool node_named_by_folder(const struct stat& node, const SearchPath& search) {
    for (const auto& folder : search.folders) {
        for (const auto& port : folder_entries(folder)) {
            auto target = stat_target(folder + "/" + entry_name(port));
            if (target && target->st_dev == node.st_dev && target->st_ino == node.st_ino) return true;
        }
    }
    return false;
}

}  // namespace

std::optional<PortName> parse_port_name(std::string_view text) {
    // substr() shortens the range when the text is shorter than the prefix, so short and empty
    // names are handled without a length check.
    bool prefixed = text.substr(0, device_prefix.size()) == device_prefix;
    if (prefixed) text.remove_prefix(device_prefix.size());
    PortName port;
    if (starts_with_nocase(text, "COM")) {
        port.kind = PortKind::Com;
    } else if (prefixed && starts_with_nocase(text, "USB")) {
        port.kind = PortKind::Usb;
    } else {
        return std::nullopt;
    }
    // Both kind words have three letters and the match above proved they are there, so this offset
    // is within the text.
    auto number = parse_number(text.substr(3));
    if (!number) return std::nullopt;
    port.number = *number;
    return port;
}

std::string entry_name(const PortName& port) {
    return (port.kind == PortKind::Usb ? "USB" : "COM") + std::to_string(port.number);
}

std::string device_name(const PortName& port) {
    return std::string(device_prefix) + entry_name(port);
}

// With ZELK_PORT_DIR set, `folders` stays empty. Otherwise a relative XDG_CONFIG_HOME is passed
// over for HOME, and if that is not absolute either, only the system folder remains.
SearchPath SearchPath::from_environment() {
    SearchPath search;
    if (const char* dir = std::getenv("ZELK_PORT_DIR"); dir && *dir) {
        search.hermetic_folder = dir;
        return search;
    }
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') {
        search.folders.push_back(std::string(config) + "/zelk/ports");
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        search.folders.push_back(std::string(home) + "/.config/zelk/ports");
    }
    search.folders.push_back("/etc/zelk/ports");
    return search;
}

std::optional<ResolvedPort> resolve_port(std::string_view name) {
    auto port = parse_port_name(name);
    if (!port) return std::nullopt;
    return resolve_port(*port, SearchPath::from_environment());
}

std::optional<ResolvedPort> resolve_port(const PortName& port, const SearchPath& search) {
    // A PortName can be filled in without the parser, so the range is checked again before
    // fallback_node subtracts from the number.
    if (port.number < 1 || port.number > max_port_number) return std::nullopt;
    const std::string entry = entry_name(port);
    if (!search.hermetic_folder.empty()) {
        std::string path = search.hermetic_folder + "/" + entry;
        if (!stat_target(path)) return std::nullopt;
        return ResolvedPort{port, path, search.hermetic_folder};
    }
    for (const auto& folder : search.folders) {
        std::string path = folder + "/" + entry;
        // Only a missing entry moves the search on to the next folder; an entry with a missing
        // target ends it below.
        if (!entry_exists(path)) continue;
        if (!stat_target(path)) return std::nullopt;  // the folder names it, but its device is gone
        return ResolvedPort{port, path, folder};
    }
    auto node = fallback_node(port, search.dev_root);
    if (!node) return std::nullopt;
    auto target = stat_target(*node);
    // With ttyACM0 linked as COM7, USB1 arrives here with an existing node and is still refused,
    // because the folder entry already names that node.
    if (!target || node_named_by_folder(*target, search)) return std::nullopt;
    return ResolvedPort{port, *node, ""};
}

std::vector<PortName> list_ports() { return list_ports(SearchPath::from_environment()); }

std::vector<PortName> list_ports(const SearchPath& search) {
    std::vector<PortName> candidates;
    if (!search.hermetic_folder.empty()) {
        candidates = folder_entries(search.hermetic_folder);
    } else {
        for (const auto& folder : search.folders) {
            auto entries = folder_entries(folder);
            candidates.insert(candidates.end(), entries.begin(), entries.end());
        }
        // 200 is the highest COM number with a fallback; COM201 to COM255 can only come from the
        // folder entries above.
        for (unsigned n = 1; n <= 200; ++n) candidates.push_back({PortKind::Com, n});
        for (unsigned n = 1; n <= max_port_number; ++n) candidates.push_back({PortKind::Usb, n});
    }
    // Sorting puts equal names side by side, which std::unique needs to drop a port that is both a
    // folder entry and a fallback candidate, or is named in two folders.
    auto order = [](const PortName& a, const PortName& b) {
        if (a.kind != b.kind) return a.kind == PortKind::Com;
        return a.number < b.number;
    };
    std::sort(candidates.begin(), candidates.end(), order);
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    std::vector<PortName> present;
    for (const auto& port : candidates) {
        // Candidates are only names. Resolving each one applies the same folder precedence and
        // one-name rule as a lookup, so each listed port is one that resolve_port accepts at that
        // moment.
        auto resolved = resolve_port(port, search);
        if (!resolved) continue;
        auto target = stat_target(resolved->device_path);
        // Existence is not enough: a plain file or a folder with a port's name resolves, but is
        // not listed.
        if (target && S_ISCHR(target->st_mode)) present.push_back(port);
    }
    return present;
}

}  // namespace portmap
