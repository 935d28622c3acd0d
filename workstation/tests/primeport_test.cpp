// Priming a COM port before the engine opens it, on a pseudo-terminal linked into a port folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

#include "Download.h"
#include "FakeEngine.h"
#include "Info.h"
#include "WsTest.h"
#include "os/PrimePort.h"

namespace {

// Every test starts with the slave end set by Odd() and linked as COM1, so Primed() is false until
// something primes the line. Odd() and Primed() go through Slave, which stays open, and so see the
// line itself and not the descriptor under test.
class PrimePort : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(symlink(ttyname(Slave), Ports.File("COM1").c_str()), 0);
    Odd();
  }
  void TearDown() override {
    close(Master);
    close(Slave);
  }
  // Settings that priming undoes.
  void Odd() {
    termios t{};
    tcgetattr(Slave, &t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    t.c_cflag |= PARENB | CSTOPB | CRTSCTS;
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7;
    t.c_iflag |= IXON;
    ASSERT_EQ(tcsetattr(Slave, TCSANOW, &t), 0);
  }
  termios Now() const {
    termios t{};
    tcgetattr(Slave, &t);
    return t;
  }
  bool Primed() const {
    termios t = Now();
    return cfgetospeed(&t) == B9600 && (t.c_cflag & CSIZE) == CS8 && !(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
  }

  TempDir Ports;
  // Takes the path of Ports as it is built, so it must stay declared after it.
  ScopedEnv PortDir{"ZELK_PORT_DIR", Ports.Path().c_str()};
  int Master = -1, Slave = -1;
};

TEST_F(PrimePort, SetsTheLineToAKnownStateAndKeepsSoftwareFlowControl) {
  const int fd = PrimeSerialPort("COM1");
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(Primed());
  EXPECT_TRUE(Now().c_iflag & IXON);
  EXPECT_TRUE(CloseSerialPort(fd));
}

TEST_F(PrimePort, APortHeldByAnotherProgramOrMissingIsLeftAlone) {
  const int holder = open(ttyname(Slave), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  // flock() locks belong to the open file description, so this second open() of the slave
  // conflicts with priming just as another process would, though both run in one program.
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(PrimeSerialPort("COM1"), -1);
  EXPECT_FALSE(Primed());
  close(holder);
  EXPECT_EQ(PrimeSerialPort("COM2"), -1);
  EXPECT_EQ(PrimeSerialPort("USB1"), -1);
  EXPECT_EQ(PrimeSerialPort("COM1x"), -1);
}

TEST_F(PrimePort, TheWindowPrimesOnlyWithACommDriver) {
  RecordingSeams boxes;
  FakeEngine engine;
  Info = new TInfo();
  // Driver 1 goes first while the line still has Odd()'s settings. With 0 first the line would
  // already be primed, and the check for driver 1 would fail.
  for (int driver : {1, 0}) {
    SCOPED_TRACE("driver " + std::to_string(driver));
    Info->USBHandling = driver;
    auto w = std::make_unique<TFDownload>();
    w->FormActivate();
    EXPECT_EQ(w->Channels[1]->PortOpen, true);
    EXPECT_EQ(Primed(), driver == 0);
    EXPECT_EQ(w->RawComHandle, -1);
  }
  delete Info;
  Info = nullptr;
}

}  // namespace
