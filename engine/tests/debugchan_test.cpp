// The debug channel: the slot bitmap, commands sent to the engine's mailslot and answered on the
// reader's, malformed commands, trace filters and packets.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core.h"
#include "debugchan.h"
#include "engine_env.h"

using enginetest::ScopedRuntimeDir;

namespace {

using Bytes = std::vector<uint8_t>;

TEST(SlotBitmap, MostSignificantBitFirst) {
  uint8_t map[9] = {};
  EXPECT_EQ(dbg_first_free_slot(map), 0);
  dbg_mark_slot(map, 0, true);
  EXPECT_EQ(map[0], 0x80);
  dbg_mark_slot(map, 9, true);
  EXPECT_EQ(map[1], 0x40);
  EXPECT_EQ(dbg_first_free_slot(map), 1);
  std::memset(map, 0xFF, 8);
  EXPECT_EQ(dbg_first_free_slot(map), -1);
  dbg_mark_slot(map, 63, false);
  EXPECT_EQ(map[7], 0xFE);
  EXPECT_EQ(dbg_first_free_slot(map), 63);
  dbg_mark_slot(map, 64, false);  // out of range: nothing
  EXPECT_EQ(map[8], 0);
}

// A debug reader: a datagram socket bound as the reader's mailslot in the runtime folder.
class Reader {
public:
  explicit Reader(const std::string& dir) : Dir(dir) {
    Fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_un a = address(dir + "/ZELK_DebugReader");
    bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~Reader() {
    close(Fd);
    unlink((Dir + "/ZELK_DebugReader").c_str());
  }
  void send_to_engine(int slot, const Bytes& msg) {
    sockaddr_un a = address(Dir + "/ZelkEngine" + std::to_string(slot));
    ASSERT_EQ(sendto(Fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
              static_cast<ssize_t>(msg.size()));
  }
  // Every message waiting, in order.
  std::vector<Bytes> received() {
    std::vector<Bytes> out;
    uint8_t buf[8192];
    ssize_t n;
    while ((n = recv(Fd, buf, sizeof buf, 0)) >= 0) out.emplace_back(buf, buf + n);
    return out;
  }

private:
  static sockaddr_un address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
  }
  std::string Dir;
  int Fd;
};

class DebugChannel : public ::testing::Test {
protected:
  void SetUp() override {
    engine_load();
    ASSERT_EQ(dbg_slot(), 0);
  }
  void TearDown() override { engine_unload(); }
  // Sends one command through the mailslot, polls it, and returns the answers.
  std::vector<Bytes> command(Reader& r, const Bytes& msg) {
    r.send_to_engine(0, msg);
    dbg_poll_mailslot();
    return r.received();
  }
  ScopedRuntimeDir Runtime;
};

TEST_F(DebugChannel, CommandsThroughTheMailslotAreAnsweredOnTheReaders) {
  struct stat st{};
  ASSERT_EQ(stat(Runtime.file("ZelkEngine0").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  Reader reader(Runtime.path());
  const struct {
    Bytes command;
    Bytes answer;
  } cases[] = {
      {{0xAB, 0x01}, {0xCD, 0x02}},
      {{0xAB, 0x03}, {0xCD, 0x04, 0x00}},
      {{0xAB, 0x05, 0x78, 0x56, 0x34, 0x12}, {0xCD, 0x06}},
      {{0xAB, 0x07, 0x03, 0x00, 0x02, 0x00, 0x80, 0x01}, {0xCD, 0x08}},
      {{0xAB, 0x07, 0x20, 0x00, 0x01, 0x00, 0xFF}, {0xCD, 0x08}},  // id 32 is ignored but answered
      {{0x58, 0x59}, {0xCD, 0x00}},
      {{0xAB, 0x09}, {0xCD, 0x00}},
      {{0xAB}, {0xCD, 0x00}},
  };
  for (const auto& c : cases) {
    const std::vector<Bytes> answers = command(reader, c.command);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], c.answer);
  }
  EXPECT_EQ(dbg_trace_mask(), 0x12345678u);
  EXPECT_TRUE(dbg_trace_enabled(3, 0));
  EXPECT_FALSE(dbg_trace_enabled(3, 1));
  EXPECT_TRUE(dbg_trace_enabled(3, 15));
  EXPECT_FALSE(dbg_trace_enabled(3, 16)) << "beyond the filter's two bytes";

  // Several waiting messages are all handled in one poll.
  reader.send_to_engine(0, {0xAB, 0x01});
  reader.send_to_engine(0, {0xAB, 0x03});
  dbg_poll_mailslot();
  EXPECT_EQ(reader.received().size(), 2u);
}

TEST_F(DebugChannel, MalformedCommandsGetTheErrorAnswerAndChangeNothing) {
  Reader reader(Runtime.path());
  command(reader, {0xAB, 0x05, 0x08, 0x00, 0x00, 0x00});  // mask: trace id 3
  command(reader, {0xAB, 0x07, 0x03, 0x00, 0x01, 0x00, 0xFF});
  ASSERT_TRUE(dbg_trace_enabled(3, 7));
  const Bytes malformed[] = {
      {0xAB, 0x05},                                     // no mask
      {0xAB, 0x05, 0x01, 0x02, 0x03},                   // a short mask
      {0xAB, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00},       // a byte too many
      {0xAB, 0x07, 0x03, 0x00},                         // no length
      {0xAB, 0x07, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00}, // announces 4 bitmap bytes, carries 2
      {0xAB, 0x07, 0x03, 0x00, 0xA0, 0x0F},             // announces 4000, carries none
  };
  for (const Bytes& m : malformed) {
    const std::vector<Bytes> answers = command(reader, m);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (Bytes{0xCD, 0x00}));
  }
  EXPECT_EQ(dbg_trace_mask(), 0x8u);
  EXPECT_TRUE(dbg_trace_enabled(3, 7)) << "the filter is unchanged";

  // A datagram above the mailslot's 256 bytes is no command at all.
  Bytes big(300, 0xAB);
  big[1] = 0x01;
  EXPECT_TRUE(command(reader, big).empty());
}

TEST_F(DebugChannel, FiltersAndTheMask) {
  const uint8_t bits[3] = {0x80, 0x00, 0x01};
  dbg_set_filter(5, 3, bits);
  EXPECT_FALSE(dbg_trace_enabled(5, 0)) << "mask bit off";
  dbg_set_trace_mask(1u << 5);
  EXPECT_TRUE(dbg_trace_enabled(5, 0));
  EXPECT_TRUE(dbg_trace_enabled(5, 23));
  EXPECT_FALSE(dbg_trace_enabled(5, 22));
  EXPECT_FALSE(dbg_trace_enabled(5, 24));
  EXPECT_FALSE(dbg_trace_enabled(5, 0xFFFFFFFFu));
  EXPECT_FALSE(dbg_trace_enabled(6, 0)) << "no filter";
  EXPECT_FALSE(dbg_trace_enabled(40, 0));

  dbg_set_filter(5, 0, bits);  // length 0 removes the filter
  EXPECT_FALSE(dbg_trace_enabled(5, 0));
  std::vector<uint8_t> large(4000, 0xFF);
  dbg_set_filter(5, 4000, large.data());  // too long: removed, none kept
  EXPECT_FALSE(dbg_trace_enabled(5, 0));
  dbg_set_filter(5, 3999, large.data());
  EXPECT_TRUE(dbg_trace_enabled(5, 3999 * 8 - 1));

  dbg_set_trace_mask(0);  // frees every filter
  dbg_set_trace_mask(1u << 5);
  EXPECT_FALSE(dbg_trace_enabled(5, 0));
}

TEST_F(DebugChannel, PacketsReachTheReaderAndASendWithoutReaderIsDropped) {
  dbg_send_short(2, 0x11, 0x3344);  // no reader yet: dropped
  Reader reader(Runtime.path());
  dbg_send_short(2, 0x11, 0x3344);
  uint8_t* payload = dbg_alloc_packet(0x0102, 0x0304, 0x8005, 3);
  ASSERT_NE(payload, nullptr);
  payload[0] = 'a';
  payload[1] = 'b';
  payload[2] = 'c';
  dbg_send_packet(payload, 3);
  dbg_send_packet(payload, 200);  // longer than the buffer: not sent
  const std::vector<Bytes> got = reader.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Bytes{0x82, 0x11, 0x44, 0x33, 0x00, 0x00}));
  EXPECT_EQ(got[1], (Bytes{0x02, 0x01, 0x04, 0x03, 0x03, 0x00, 'a', 'b', 'c'}));
}

TEST_F(DebugChannel, UnloadFreesTheSlotAndTheMailslot) {
  engine_unload();
  struct stat st{};
  EXPECT_NE(stat(Runtime.file("ZelkEngine0").c_str(), &st), 0);
  uint8_t block[9] = {};
  FILE* f = std::fopen(Runtime.file("ZELK_MailSlot_SharedMemory").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fread(block, 1, 9, f), 9u);
  std::fclose(f);
  EXPECT_EQ(block[0], 0);
  engine_load();
  EXPECT_EQ(dbg_slot(), 0);
}

}  // namespace

namespace {

// A runtime folder whose path is too long for a socket address: the engine keeps its slot and
// loads, without a mailslot, and says why.
TEST(DebugChannelSocketPath, TooLongForASocketAddress) {
  enginetest::TempDir base;
  std::string deep = base.path();
  while (deep.size() < 120) {
    deep += "/" + std::string(20, 'd');
    mkdir(deep.c_str(), 0700);
  }
  const char* old = std::getenv("ZELK_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  setenv("ZELK_RUNTIME_DIR", deep.c_str(), 1);
  engine_load();
  EXPECT_EQ(dbg_slot(), 0);
  EXPECT_TRUE(Engine->WorkerRunning.load());
  EXPECT_NE(std::string(dbg_last_error()).find("too long"), std::string::npos) << dbg_last_error();
  struct stat st{};
  EXPECT_NE(stat((deep + "/ZelkEngine0").c_str(), &st), 0);
  dbg_poll_mailslot();  // nothing to read, nothing breaks
  engine_unload();
  if (old)
    setenv("ZELK_RUNTIME_DIR", saved.c_str(), 1);
  else
    unsetenv("ZELK_RUNTIME_DIR");
}

}  // namespace
