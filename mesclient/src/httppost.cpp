// One POST over libcurl easy: the URL is checked and rebuilt by libcurl's URL parser, the header lines
// are the fixed set the MES servers expect, and the body is collected whole and then cut per piece.
#include "httppost.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <linux/tcp.h>  // tcp_info with its byte counts; glibc's <netinet/tcp.h> lacks them
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Floorlink.h"
#include "codepage.h"

namespace floorlink {
namespace {

constexpr std::size_t kPieceSize = 2048;
constexpr std::size_t kClientTextMax = 1023;

std::atomic<testing::HttpFault> injectedFault{testing::HttpFault::None};

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlString {
  char* p = nullptr;
  ~CurlString() { curl_free(p); }
};

// The URL the request goes to, rebuilt from its parts without user name, password and fragment, or ""
// when it cannot be split or names a scheme other than http and https.
std::string checkedUrl(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u || url.empty() || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
  CurlString scheme;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK) return "";
  if (std::strcmp(scheme.p, "http") != 0 && std::strcmp(scheme.p, "https") != 0) return "";
  CurlString host;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK || !*host.p) return "";
  curl_url_set(u.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_OPTIONS, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
  CurlString full;
  if (curl_url_get(u.get(), CURLUPART_URL, &full.p, 0) != CURLUE_OK) return "";
  return full.p;
}

// The environment may only shorten a time-out: a value that is not a whole number, below 1 or above
// the default leaves the default.
long envLimit(const char* name, long defaultValue) {
  const char* v = std::getenv(name);
  if (!v || !*v) return defaultValue;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return (*end == '\0' && n >= 1 && n <= defaultValue) ? n : defaultValue;
}

// What one transfer has seen; the callbacks below only fill it in, so none of them can throw.
struct Transfer {
  CURL* curl = nullptr;
  long connectMs = 0, stallMs = 0, requestMs = 0;
  std::string body;
  bool badStatus = false;
  bool tooLong = false;
  bool outOfMemory = false;
  bool stalled = false;
  // The connection's sockets while libcurl holds them (two while it tries IPv6 and IPv4 at once).
  std::array<curl_socket_t, 4> sockets{CURL_SOCKET_BAD, CURL_SOCKET_BAD, CURL_SOCKET_BAD, CURL_SOCKET_BAD};
  std::uint64_t lastMoved = 0;
  curl_off_t lastDown = 0, lastUp = 0;
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastRead{};
};

long statusOf(CURL* curl) noexcept {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Once connected, only the whole-request limit makes libcurl time out (the stall guard aborts).
bool connected(CURL* curl) {
  curl_off_t connectTime = 0;
  return curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectTime) == CURLE_OK && connectTime > 0;
}

bool statusGood(long status) noexcept { return status >= 200 && status <= 299; }

// A reply whose status is not 2xx is not read: the first byte of its content ends the transfer. A reply
// that grows past the limit ends it too, before it is held.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!statusGood(statusOf(t->curl))) {
    t->badStatus = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (n > FLOORLINK_REPLY_MAX - t->body.size()) {
    t->tooLong = true;
    return CURL_WRITEFUNC_ERROR;
  }
  try {
    t->body.append(data, n);
  } catch (...) {
    t->outOfMemory = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

int noteSocket(void* user, curl_socket_t fd, curlsocktype) noexcept {
  auto* t = static_cast<Transfer*>(user);
  for (curl_socket_t& s : t->sockets)
    if (s == CURL_SOCKET_BAD) {
      s = fd;
      break;
    }
  return CURL_SOCKOPT_OK;
}

int closeSocket(void* user, curl_socket_t fd) noexcept {
  auto* t = static_cast<Transfer*>(user);
  for (curl_socket_t& s : t->sockets)
    if (s == fd) s = CURL_SOCKET_BAD;
  return close(fd);
}

// Bytes that crossed the connection's sockets either way, headers and TLS records included: libcurl's
// own counters see only the body.
std::uint64_t bytesMoved(const Transfer& t) noexcept {
  std::uint64_t moved = 0;
  for (curl_socket_t s : t.sockets) {
    if (s == CURL_SOCKET_BAD) continue;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
        len >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
      moved += info.tcpi_bytes_received + info.tcpi_bytes_acked;
  }
  return moved;
}

// The stall guard: libcurl calls this at least once a second; a transfer that has moved no byte for
// the stall time-out is ended.
int watchStall(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (down != t->lastDown || up != t->lastUp) {
    t->lastDown = down, t->lastUp = up, t->lastActivity = now;
    return 0;
  }
  // libcurl calls this on every turn of its loop; the sockets' counters are read at most once a
  // millisecond, and always before a stall is declared.
  const bool stallDue = now - t->lastActivity >= std::chrono::milliseconds(t->stallMs);
  if (!stallDue && now - t->lastRead < std::chrono::milliseconds(1)) return 0;
  t->lastRead = now;
  const std::uint64_t moved = bytesMoved(*t);
  if (moved != t->lastMoved) {
    t->lastMoved = moved, t->lastActivity = now;
    return 0;
  }
  if (!stallDue) return 0;
  t->stalled = true;
  return 1;
}

// Header lines in the order the MES servers were built against; the agent name "MES" is on the request
// before them, so the add-if-new user-agent line of that set never goes out.
const char* const kHeaderLines[] = {
    "content-type: application/x-www-form-urlencoded",
    "accept-language: en-us",
    "accept-encoding: gzip, deflate",
    "connection: Keep-Alive",
    "cache-control: no-cache",
    "Accept:",  // no accept types
    "Expect:",
};

bool setOptions(CURL* c, const std::string& url, const std::string& body, curl_slist* headers,
                Transfer& t, char* errorText) {
  if (injectedFault.load() == testing::HttpFault::OptionRefused) return false;
  return curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0)) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, t.connectMs) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, t.requestMs) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, noteSocket) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, &t) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, closeSocket) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, &t) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, watchStall) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_USERAGENT, "MES") == CURLE_OK &&
         // Decodes gzip and deflate; the header line itself comes from our list above.
         curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate") == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK;
}

}  // namespace

void testing::injectHttpFault(HttpFault fault) { injectedFault.store(fault); }

TimeLimits timeLimits() {
  return {envLimit("FLOORLINK_CONNECT_TIMEOUT_MS", FLOORLINK_CONNECT_TIMEOUT_MS),
          envLimit("FLOORLINK_STALL_TIMEOUT_MS", FLOORLINK_STALL_TIMEOUT_MS),
          envLimit("FLOORLINK_REQUEST_TIMEOUT_MS", FLOORLINK_REQUEST_TIMEOUT_MS)};
}

std::string cutPiecesAtNul(std::string raw) {
  // In place: each kept byte moves only towards the front.
  std::size_t kept = 0;
  for (std::size_t at = 0; at < raw.size(); at += kPieceSize) {
    const std::size_t len = std::min(kPieceSize, raw.size() - at);
    const void* nul = std::memchr(raw.data() + at, '\0', len);
    const std::size_t keep = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - (raw.data() + at)) : len;
    std::memmove(raw.data() + kept, raw.data() + at, keep);
    kept += keep;
  }
  raw.resize(kept);
  return raw;
}

std::string postRequest(const std::string& url, const std::string& body) {
  const std::string target = checkedUrl(url);
  if (target.empty()) return "URL error";

  std::unique_ptr<CURL, CurlDeleter> curl(injectedFault.load() == testing::HttpFault::NoHandle ? nullptr
                                                                                                : curl_easy_init());
  if (!curl) return "Connection server error";

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const char* line : kHeaderLines) {
    curl_slist* grown = curl_slist_append(headers.get(), line);
    if (!grown) return "open request error";
    headers.release();
    headers.reset(grown);
  }
  char errorText[CURL_ERROR_SIZE] = {};
  Transfer t;
  t.curl = curl.get();
  const TimeLimits limits = timeLimits();
  t.connectMs = limits.connectMs;
  t.stallMs = limits.stallMs;
  t.requestMs = limits.requestMs;
  if (!setOptions(curl.get(), target, body, headers.get(), t, errorText)) return "open request error";

  const CURLcode rc = curl_easy_perform(curl.get());
  const long status = statusOf(curl.get());
  if (t.badStatus || (status != 0 && !statusGood(status))) return "error, no this page !";
  if (t.tooLong)
    return "Reply too long: the server sent more than " + std::to_string(FLOORLINK_REPLY_MAX) + " bytes";
  if (t.outOfMemory) return "Out of memory while reading the reply";
  if (t.stalled) return "Operation timed out: the server sent nothing for " + std::to_string(t.stallMs) + " ms";
  if (rc == CURLE_OPERATION_TIMEDOUT && (connected(curl.get()) || t.requestMs <= t.connectMs))
    return "Operation timed out: the request took longer than " + std::to_string(t.requestMs) + " ms";
  if (rc != CURLE_OK) {
    std::string text = *errorText ? errorText : curl_easy_strerror(rc);
    if (text.empty()) text = "HTTP client error " + std::to_string(static_cast<int>(rc));
    return text.substr(0, kClientTextMax);
  }
  return convertUtf8To(cutPiecesAtNul(std::move(t.body)), hostCodeset());
}

}  // namespace floorlink
