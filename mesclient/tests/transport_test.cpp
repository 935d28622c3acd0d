// One POST against the loopback server: the request on the wire, the statuses, the body pieces, the
// decoding, the time-outs and every transport failure text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "Floorlink.h"
#include "httppost.h"
#include "httpserver.h"

using namespace floorlink;
using namespace floorlink_test;

namespace {

class Transport : public ::testing::Test {
protected:
  void SetUp() override {
    isolateClient();
  }
  void TearDown() override { floorlink::testing::injectHttpFault(floorlink::testing::HttpFault::None); }
  HttpServer server;
};

// A TCP socket bound to a free loopback port; `listening` with a backlog of 0.
int loopbackSocket(std::uint16_t& port, bool listening) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  if (listening) {
    EXPECT_EQ(listen(fd, 0), 0);
  }
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  port = ntohs(a.sin_port);
  return fd;
}

bool isOwnText(const std::string& t) {
  return t == "URL error" || t == "Connection server error" || t == "open request error" ||
         t == "error, no this page !";
}

}  // namespace

TEST_F(Transport, RequestOnTheWire) {
  const std::string body = "message=<PRODUCTION_REQUEST></PRODUCTION_REQUEST>";
  // User name, password and fragment never leave the client.
  const std::string url = "http://u:secret@127.0.0.1:" + std::to_string(server.port()) + "/mes/xml?x=1#frag";
  EXPECT_EQ(postRequest(url, body), "");
  const Request r = server.lastRequest();
  EXPECT_EQ(r.requestLine, "POST /mes/xml?x=1 HTTP/1.0");
  EXPECT_EQ(r.body, body);
  EXPECT_EQ(r.header("Content-Length"), std::vector<std::string>{"Content-Length: " + std::to_string(body.size())});
  EXPECT_EQ(r.header("User-Agent"), std::vector<std::string>{"User-Agent: MES"});
  const char* const lines[] = {"content-type: application/x-www-form-urlencoded", "accept-language: en-us",
                               "accept-encoding: gzip, deflate", "connection: Keep-Alive", "cache-control: no-cache"};
  std::size_t previous = 0;
  for (const char* line : lines) {
    const std::string name(line, std::string(line).find(':'));
    ASSERT_EQ(r.header(name), std::vector<std::string>{line}) << name;
    const std::size_t at = std::find(r.headers.begin(), r.headers.end(), line) - r.headers.begin();
    EXPECT_GT(at, previous) << line;  // after the Host line and in this order
    previous = at;
  }
  for (const char* absent : {"Accept", "Expect", "Authorization", "Transfer-Encoding"})
    EXPECT_TRUE(r.header(absent).empty()) << absent;
  EXPECT_EQ(r.raw.find("secret"), std::string::npos);
}

TEST_F(Transport, StatusDecidesWhetherTheContentIsRead) {
  struct Case {
    int status;
    std::string extra;
    std::string reply;
  } cases[] = {
      {200, "", "<V>1</V>"},
      {299, "", "<V>1</V>"},
      {204, "", ""},
      {301, "Location: http://127.0.0.1:1/elsewhere\r\n", "error, no this page !"},
      {404, "", "error, no this page !"},
      {500, "", "error, no this page !"},
  };
  for (const Case& c : cases) {
    const std::string content = c.status == 204 ? "" : "<V>1</V>";
    server.replyWith({Reply::Kind::Send, httpReply(c.status, content, c.extra)});
    EXPECT_EQ(postRequest(server.url("/mes"), "message="), c.reply) << c.status;
  }
  EXPECT_EQ(server.requests().size(), std::size(cases));  // the redirect was not followed
}

TEST_F(Transport, NulDropsTheRestOfItsPieceAndLongBodiesArriveWhole) {
  std::string content(3 * 2048 + 7, 'a');
  content[10] = '\0';
  content[2048 + 2047] = '\0';
  server.replyWith(ok(content));
  EXPECT_EQ(postRequest(server.url("/mes"), "message="), std::string(10, 'a') + std::string(2047, 'a') + std::string(2048 + 7, 'a'));

  std::string longBody(FLOORLINK_REPLY_MAX - 5, 'z');
  longBody += "<END>";
  server.replyWith(ok(longBody));
  EXPECT_EQ(postRequest(server.url("/mes"), "message="), longBody);
}

TEST_F(Transport, RepliesPastTheLimitEndAsTransportFailures) {
  const std::string tooLong = "Reply too long: the server sent more than 1048576 bytes";
  const std::string over(FLOORLINK_REPLY_MAX + 1, 'z');
  struct Case {
    const char* name;
    Reply reply;
    bool endless;
    std::string text;  // "" for the HTTP client's own text
  } cases[] = {
      {"one byte too many", ok(over), false, tooLong},
      {"compressed, expanding past the limit",
       {Reply::Kind::Send, httpReply(200, gzipped(over), "Content-Encoding: gzip\r\n")}, false, tooLong},
      {"endless", endless("HTTP/1.1 200 OK\r\n\r\n", std::string(64 * 1024, 'e')), true, tooLong},
      {"endless and compressed", endlessGzip(), true, tooLong},
      // The HTTP client bounds the head itself.
      {"endless head", endless("HTTP/1.1 200 OK\r\n", "X-Pad: " + std::string(1000, 'p') + "\r\n"), true, ""},
  };
  int abandoned = 0;
  for (const Case& c : cases) {
    server.replyWith(c.reply);
    const std::string text = postRequest(server.url("/mes"), "message=");
    if (c.text.empty()) {
      EXPECT_FALSE(text.empty() || isOwnText(text)) << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, c.text) << c.name;
    }
    // The client gave up while the server still had bytes to send.
    if (c.endless) {
      EXPECT_TRUE(server.waitForAbandonedStreams(++abandoned, 10000)) << c.name;
    }
  }
}

TEST_F(Transport, TricklingServerIsHeldToTheRequestLimit) {
  // A byte inside every stall window, in the body and in the head: only the whole-request limit ends it.
  setenv("FLOORLINK_STALL_TIMEOUT_MS", "400", 1);
  setenv("FLOORLINK_REQUEST_TIMEOUT_MS", "1500", 1);
  const Reply trickles[] = {
      endless("HTTP/1.1 200 OK\r\n\r\n", "x", 100),
      endless("HTTP/1.1 200 OK\r\nX-Slow: ", "a", 100),
  };
  for (const Reply& reply : trickles) {
    server.replyWith(reply);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(postRequest(server.url("/mes"), "message="), "Operation timed out: the request took longer than 1500 ms")
        << reply.bytes;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  // Silence after the head is still a stall.
  server.replyWith(endless("HTTP/1.1 200 OK\r\n\r\n", "late", 5000));
  EXPECT_EQ(postRequest(server.url("/mes"), "message="), "Operation timed out: the server sent nothing for 400 ms");
}

TEST_F(Transport, CompressedRepliesAreDecoded) {
  const std::string content = "<R><DATE_TIME>2024-05-06 07:08:09</DATE_TIME></R>" + std::string(5000, ' ');
  for (const auto& [encoding, bytes] : {std::pair{"gzip", gzipped(content)}, std::pair{"deflate", zlibDeflated(content)}}) {
    ASSERT_NE(bytes, content);
    server.replyWith({Reply::Kind::Send, httpReply(200, bytes, std::string("Content-Encoding: ") + encoding + "\r\n")});
    EXPECT_EQ(postRequest(server.url("/mes"), "message="), content) << encoding;
    EXPECT_EQ(server.lastRequest().header("accept-encoding").size(), 1u);
  }
}

TEST_F(Transport, ReplyIsConvertedToTheHostCodePage) {
  server.replyWith(ok("\xE4\xB8\xAD\xE6\x96\x87 \xFF"));  // 中文, then an invalid byte
  EXPECT_EQ(postRequest(server.url("/mes"), "message="), "\xE4\xB8\xAD\xE6\x96\x87 \xEF\xBF\xBD");
  setenv("FLOORLINK_CODESET", "GBK", 1);
  EXPECT_EQ(postRequest(server.url("/mes"), "message="), "\xD6\xD0\xCE\xC4 ?");
}

TEST_F(Transport, BrokenAnswersGiveTheClientsText) {
  const Reply broken[] = {
      {Reply::Kind::Send, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<DATE_TIME>"},  // closes early
      {Reply::Kind::Send, ""},                                                            // closes at once
  };
  for (const Reply& reply : broken) {
    server.replyWith(reply);
    const std::string text = postRequest(server.url("/mes"), "message=");
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(isOwnText(text)) << text;
    EXPECT_EQ(text.find("<DATE_TIME>"), std::string::npos) << "what was read is replaced";
  }
}

TEST_F(Transport, StalledServerIsGivenUp) {
  setenv("FLOORLINK_STALL_TIMEOUT_MS", "300", 1);
  server.replyWith({Reply::Kind::Stall, ""});
  const auto start = std::chrono::steady_clock::now();
  const std::string text = postRequest(server.url("/mes"), "message=");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_FALSE(text.empty());
  EXPECT_FALSE(isOwnText(text)) << text;
}

TEST_F(Transport, ConnectionThatIsNeverAcceptedTimesOut) {
  // A listener whose accept queue is full drops further connection attempts without an answer.
  std::uint16_t port = 0;
  const int fd = loopbackSocket(port, true);
  const int filler = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  setenv("FLOORLINK_CONNECT_TIMEOUT_MS", "300", 1);
  const auto start = std::chrono::steady_clock::now();
  const std::string text = postRequest("http://127.0.0.1:" + std::to_string(port) + "/mes", "message=");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(text.empty());
  EXPECT_FALSE(isOwnText(text)) << text;
  close(filler);
  close(fd);
}

TEST_F(Transport, RefusedConnectionGivesTheClientsText) {
  std::uint16_t port = 0;
  close(loopbackSocket(port, false));  // bound and closed: nothing listens there
  const std::string text = postRequest("http://127.0.0.1:" + std::to_string(port) + "/mes", "message=");
  EXPECT_FALSE(text.empty());
  EXPECT_FALSE(isOwnText(text)) << text;
  EXPECT_LT(text.size(), 1024u);
}

TEST_F(Transport, OnlyHttpAndHttpsAddressesAreUsed) {
  const std::string port = std::to_string(server.port());
  for (const std::string& url : {std::string(""), "127.0.0.1:" + port + "/mes", "ftp://127.0.0.1:" + port + "/mes",
                                 std::string("file:///etc/passwd"), "gopher://127.0.0.1:" + port + "/",
                                 std::string("http://"), std::string("not a url")})
    EXPECT_EQ(postRequest(url, "message="), "URL error") << url;
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Transport, HttpsIsNeverSentInClear) {
  const std::string text = postRequest("https://127.0.0.1:" + std::to_string(server.port()) + "/mes", "message=secret");
  EXPECT_FALSE(isOwnText(text)) << text;
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string raw = server.lastRequest().raw;
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(raw[0], '\x16');  // a TLS handshake record
  EXPECT_EQ(raw.find("secret"), std::string::npos);
}

TEST_F(Transport, FailingHandleTexts) {
  using floorlink::testing::HttpFault;
  const std::pair<HttpFault, const char*> cases[] = {{HttpFault::NoHandle, "Connection server error"},
                                                     {HttpFault::OptionRefused, "open request error"}};
  for (const auto& [fault, text] : cases) {
    floorlink::testing::injectHttpFault(fault);
    EXPECT_EQ(postRequest(server.url("/mes"), "message="), text);
  }
  EXPECT_TRUE(server.requests().empty());
}
