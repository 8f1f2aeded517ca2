/* One check request (code 10) to a Korvel terminal on plain termios and poll(): the floor that
 * `korvel check` is measured against (bench section cli). Exit 0 when the terminal answers with
 * the accepted tag "o", 2 otherwise. Usage: korvel-check-raw PORT [ADDRESS] */
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

enum { START = 2, END = 3, HOST = 255 };

static int readSome(int fd, unsigned char* to, size_t size) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) return -1;
    return (int)read(fd, to, size);
}

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const int address = argc > 2 ? atoi(argv[2]) : 150;
    const int fd = open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0) return 3;
    struct termios t;
    if (tcgetattr(fd, &t) != 0) return 3;
    cfmakeraw(&t);
    cfsetspeed(&t, B115200);
    tcsetattr(fd, TCSANOW, &t);
    const unsigned char payload = 10;
    const unsigned check = START ^ HOST ^ address ^ 4 ^ payload;
    static const char hex[] = "0123456789ABCDEF";
    const unsigned char request[] = {START, HOST, (unsigned char)address, 4, payload,
                                     hex[check >> 4], hex[check & 15], END};
    if (write(fd, request, sizeof request) != (ssize_t)sizeof request) return 3;
    unsigned char reply[300];
    size_t size = 0;
    while (size < 4 || size < 4 + (size_t)reply[3]) {
        const int n = readSome(fd, reply + size, sizeof reply - size);
        if (n <= 0) return 2;
        size += (size_t)n;
    }
    close(fd);
    return reply[0] == START && reply[4] == 'o' ? 0 : 2;
}
