// The loopback server: one thread, one connection at a time (the client under test is synchronous).
#include "httpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>

namespace floorlink_test {
namespace {

// A background thread accepts loopback connections in turn, reads and records the request on each,
// and plays back the Reply that the current handler returns. The constructor binds, listens and
// starts the thread, so a constructed server is ready for use; the destructor sets stop_ and
// joins. The test and server threads share handler_, requests_ and abandoned_ under mutex_, while
// the atomic stop_ is polled in short waits so that a stalled reply or a blocked send ends soon
// after shutdown begins. The free functions build the replies: plain, compressed or unending.
bool waitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

// Writes every byte unless the client goes away (false) or the server stops.
bool sendAll(int fd, const std::string& bytes, const std::atomic<bool>& stop) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // A stop counts as success, so a stream cut short by shutdown is not taken for one its client
    // abandoned.
    if (stop) return true;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would
    // end the test process.
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// True when the client has closed its end.
bool clientLeft(int fd, int waitMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, waitMs) <= 0) return false;
  char c;
  // Peeking leaves any byte in place for a later read. Zero means an orderly close, a negative
  // result an error such as a reset.
  return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

std::string compress(const std::string& data, int windowBits) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // The buffer holds the worst case, so a single Z_FINISH call completes the stream; total_out
  // then trims the unused tail.
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string Request::path() const {
  const std::size_t a = requestLine.find(' '), b = requestLine.rfind(' ');
  // With a single space a equals b, so a request line lacking a version gives an empty path.
  return a == std::string::npos || b <= a ? "" : requestLine.substr(a + 1, b - a - 1);
}

std::vector<std::string> Request::header(const std::string& name) const {
  std::vector<std::string> found;
  for (const std::string& line : headers) {
    const std::size_t colon = line.find(':');
    // Comparing the colon's position with the name's length first rules out longer names that
    // merely begin with `name`. The whole line is returned, so callers look for the value after
    // the colon.
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) found.push_back(line);
  }
  return found;
}

std::string httpReply(int status, const std::string& body, const std::string& extraHeaders, bool lengthHeader) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  if (lengthHeader) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + extraHeaders + "\r\n" + body;
}

Reply ok(const std::string& body) { return {Reply::Kind::Send, httpReply(200, body)}; }
std::string gzipped(const std::string& data) { return compress(data, 15 + 16); }
std::string zlibDeflated(const std::string& data) { return compress(data, 15); }

// An empty `piece` would end the stream, because handle() takes "" from `next` as the end.
Reply endless(const std::string& head, const std::string& piece, int gapMs) {
  return {Reply::Kind::Stream, head, [piece] { return piece; }, gapMs};
}

// Build a new reply for each connection: copies continue one gzip stream, and only its first piece
// carries the gzip header.
Reply endlessGzip() {
  // zlib's internal state points back to its z_stream, so the struct must stay in place while the
  // Reply and its std::function are copied. The deleter frees that state with the last copy.
  auto z = std::shared_ptr<z_stream>(new z_stream{}, [](z_stream* p) {
    deflateEnd(p);
    delete p;
  });
  if (deflateInit2(z.get(), Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  auto zeros = std::make_shared<std::string>(1 << 20, '\0');
  auto next = [z, zeros] {
    std::string out(64 * 1024, '\0');
    z->next_in = reinterpret_cast<Bytef*>(zeros->data());
    z->avail_in = static_cast<uInt>(zeros->size());
    z->next_out = reinterpret_cast<Bytef*>(out.data());
    z->avail_out = static_cast<uInt>(out.size());
    // The sync flush forces out all that is pending, so no piece is empty and the client can
    // decode each at once. A megabyte of zeros shrinks to roughly a kilobyte, well within the 64
    // KB buffer.
    deflate(z.get(), Z_SYNC_FLUSH);
    out.resize(out.size() - z->avail_out);
    return out;
  };
  return {Reply::Kind::Stream, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n", next, 0};
}

// Changes the environment of the whole process, so call it before the client reads these
// variables.
void isolateClient() {
  for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "FLOORLINK_CODESET",
                        "FLOORLINK_CONNECT_TIMEOUT_MS", "FLOORLINK_STALL_TIMEOUT_MS",
                        "FLOORLINK_REQUEST_TIMEOUT_MS"})
    unsetenv(v);
  setenv("LC_ALL", "C", 1);
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

bool HttpServer::waitForAbandonedStreams(int count, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      // The inner scope releases the lock before the sleep, so that the server thread can raise
      // the count meanwhile.
      std::lock_guard<std::mutex> lock(mutex_);
      if (abandoned_ >= count) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

HttpServer::HttpServer() : handler_([](const Request&) { return ok(""); }) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // sin_port is still 0 here, so the kernel picks a free port and getsockname reads it back.
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 16) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("loopback server: cannot listen");
  port_ = ntohs(a.sin_port);
  // Started last, because serve() uses listenFd_ at once.
  thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
  stop_ = true;
  // Join before closing: serve() must not poll a descriptor that is already closed and perhaps
  // reused.
  thread_.join();
  close(listenFd_);
}

std::string HttpServer::url(const std::string& object) const {
  return "http://127.0.0.1:" + std::to_string(port_) + object;
}

void HttpServer::setHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

void HttpServer::replyWith(const Reply& reply) {
  setHandler([reply](const Request&) { return reply; });
}

std::vector<Request> HttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

Request HttpServer::lastRequest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.empty() ? Request{} : requests_.back();
}

void HttpServer::serve() {
  while (!stop_) {
    if (!waitReadable(listenFd_, 20)) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    // handle() leaves the socket open on each path, so it is closed once, here. For a streamed
    // reply this close is what marks the end.
    close(fd);
  }
}

void HttpServer::handle(int fd) {
  Request req;
  char buf[65536];
  std::size_t headerEnd = std::string::npos;
  // The head: up to the blank line; a peer that does not speak HTTP (a TLS hello) is recorded and dropped.
  while (headerEnd == std::string::npos) {
    if (!waitReadable(fd, 5000)) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.raw.append(buf, static_cast<std::size_t>(n));
    // A TLS record starts with a byte outside A to Z, so headerEnd stays npos and no time is spent
    // waiting for more.
    if (!(req.raw[0] >= 'A' && req.raw[0] <= 'Z')) break;
    // Searches everything received so far, since the blank line can be split between two reads.
    headerEnd = req.raw.find("\r\n\r\n");
  }
  if (headerEnd != std::string::npos) {
    std::size_t at = 0, lineEnd = req.raw.find("\r\n");
    req.requestLine = req.raw.substr(0, lineEnd);
    std::size_t contentLength = 0;
    // headerEnd is where the last header line's own line break starts; with no headers, `at`
    // begins beyond it and the loop is skipped.
    for (at = lineEnd + 2; at < headerEnd; at = lineEnd + 2) {
      lineEnd = req.raw.find("\r\n", at);
      req.headers.push_back(req.raw.substr(at, lineEnd - at));
    }
    for (const std::string& line : req.header("Content-Length"))
      contentLength = std::strtoul(line.c_str() + line.find(':') + 1, nullptr, 10);
    // The 4 is the length of "\r\n\r\n": with headerEnd at 100 and a length of 20, reading goes on
    // until raw holds 124 bytes. A close or five silent seconds ends it early.
    while (req.raw.size() < headerEnd + 4 + contentLength && waitReadable(fd, 5000)) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.raw.append(buf, static_cast<std::size_t>(n));
    }
    req.body = req.raw.substr(headerEnd + 4);
  }
  Handler handler;
  {
    // The request is recorded before any reply goes out, so a test finds it once its client call
    // has been answered. The handler is copied and runs outside the lock, so it may call
    // requests() or setHandler() without a deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(req);
    handler = handler_;
  }
  if (headerEnd == std::string::npos) return;
  const Reply reply = handler(req);
  if (reply.kind == Reply::Kind::Stall) {
    // Answer nothing until the client gives up or the server stops.
    while (!stop_) {
      if (waitReadable(fd, 20) && recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
    return;
  }
  if (reply.kind == Reply::Kind::Stream) {
    bool left = !sendAll(fd, reply.bytes, stop_);
    while (!left && !stop_) {
      // The pause between pieces is spent watching for the client's close, so leaving during a
      // long gap is noticed at once.
      if (reply.gapMs > 0 && clientLeft(fd, reply.gapMs)) {
        left = true;
        break;
      }
      const std::string piece = reply.next();
      if (piece.empty()) break;
      // The first send after the client closes can still succeed, hence the extra check.
      left = !sendAll(fd, piece, stop_) || clientLeft(fd, 0);
    }
    if (left) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++abandoned_;
    }
    return;
  }
  sendAll(fd, reply.bytes, stop_);
  // Ends the reply but keeps the reading side open. Closing with unread input could reset the
  // connection and lose reply bytes the client has not read yet.
  shutdown(fd, SHUT_WR);
  // Let the client read everything before the socket goes.
  while (waitReadable(fd, 2000) && recv(fd, buf, sizeof buf, 0) > 0) {
  }
}

}  // namespace floorlink_test
