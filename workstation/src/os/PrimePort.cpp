// Priming a COM port with termios.
#include "os/PrimePort.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <portmap/portmap.h>

int PrimeSerialPort(const std::string& name) {
  const auto port = portmap::parse_port_name(name);
  if (!port || port->kind != portmap::PortKind::Com) return -1;
  const auto resolved = portmap::resolve_port(*port, portmap::SearchPath::from_environment());
  if (!resolved) return -1;
  const int fd = open(resolved->device_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // Not shared: a port that another program holds keeps its settings.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNBRK);
    // Software flow control stays as it was read.
    tcsetattr(fd, TCSANOW, &t);
  }
  // DTR and RTS off; a pseudo-terminal has no modem lines and refuses this, which is harmless.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIC, &lines);
  tcflush(fd, TCIOFLUSH);
  return fd;
}

bool CloseSerialPort(int handle) {
  if (handle < 0) return true;
  // The lock goes with the descriptor.
  return close(handle) == 0;
}
