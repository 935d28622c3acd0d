// A small HTTP server on loopback for the MES client's tests: it records every request and answers
// each connection with one scripted reply, then closes it.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace floorlink_test {

struct Request {
  std::string raw;                   // every byte received
  std::string requestLine;           // "POST /path HTTP/1.0"
  std::vector<std::string> headers;  // header lines as sent, in order
  std::string body;
  std::string path() const;          // the request line's object
  // Header lines whose name equals `name` (case-insensitive).
  std::vector<std::string> header(const std::string& name) const;
};

struct Reply {
  // Send: write `bytes` (a whole or a cut-off answer), then close. Stall: answer nothing.
  // Stream: write `bytes`, then whatever `next` gives, `gapMs` apart, until it gives "" (an endless
  // reply never does) or the client goes away.
  enum class Kind { Send, Stall, Stream };
  Reply() = default;
  Reply(Kind k, std::string b, std::function<std::string()> n = {}, int gap = 0)
      : kind(k), bytes(std::move(b)), next(std::move(n)), gapMs(gap) {}
  Kind kind = Kind::Send;
  std::string bytes;
  std::function<std::string()> next;
  int gapMs = 0;
};

// A complete response: status line, Content-Length (unless `lengthHeader` is false), extra header
// lines (each ending in "\r\n"), blank line, body.
std::string httpReply(int status, const std::string& body, const std::string& extraHeaders = "",
                      bool lengthHeader = true);
Reply ok(const std::string& body);
std::string gzipped(const std::string& data);
std::string zlibDeflated(const std::string& data);
// A reply that never ends: `head`, then `piece` again and again, `gapMs` apart.
Reply endless(const std::string& head, const std::string& piece, int gapMs = 0);
// A reply that never ends and is gzip-compressed: a gzip stream of zero bytes, without end.
Reply endlessGzip();

// Keeps the machine's proxies away from loopback, and clears the client's overrides (C locale).
void isolateClient();

class HttpServer {
public:
  using Handler = std::function<Reply(const Request&)>;
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& object) const;  // "http://127.0.0.1:<port>" + object
  void setHandler(Handler handler);
  void replyWith(const Reply& reply);
  std::vector<Request> requests() const;
  Request lastRequest() const;  // an empty one when none came
  // Waits until `count` streamed replies have been left by their client while they still had bytes
  // to send; false when that has not happened within `timeoutMs`.
  bool waitForAbandonedStreams(int count, int timeoutMs) const;

private:
  void serve();
  void handle(int fd);

  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<Request> requests_;
  int abandoned_ = 0;
  std::thread thread_;
};

}  // namespace floorlink_test
