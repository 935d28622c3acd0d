// Reads back the rate the engine set on the line. termios2 lives in <asm/termbits.h>, which cannot
// share a file with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "os.h"

namespace phonesim::os {

uint32_t line_rate(int fd) {
    if (fd < 0) return 0;
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return 0;
    return t.c_ospeed;
}

}  // namespace phonesim::os
