// The line rate of a terminal through termios2 (BOTHER): any rate, also those without a constant.
#include "serial_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

uint32_t os_serial_apply_rate(int fd, uint32_t rate) {
    struct termios2 settings {};
    if (::ioctl(fd, TCGETS2, &settings) != 0) return static_cast<uint32_t>(errno);
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = rate;
    settings.c_ospeed = rate;
    if (::ioctl(fd, TCSETS2, &settings) != 0) return static_cast<uint32_t>(errno);
    return 0;
}

uint32_t os_serial_read_rate(int fd, uint32_t* rate) {
    struct termios2 settings {};
    if (::ioctl(fd, TCGETS2, &settings) != 0) return static_cast<uint32_t>(errno);
    *rate = settings.c_ospeed;
    return 0;
}
