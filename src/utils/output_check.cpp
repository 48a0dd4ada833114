/*
 * Keeps the standard descriptors taken while a program runs, and reports at exit whether its
 * printed output arrived.
 */
#include "output_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void hold_std_descriptors() {
    const int saved = errno;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Only descriptors that fail F_GETFD with EBADF count as closed; any other error leaves
        // them alone.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Taken in order: the lower ones are open, so /dev/null normally lands on fd itself.
        int null_fd = open("/dev/null", (fd == STDERR_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
    errno = saved;
}

int close_output(FILE* stream) {
    const bool failed_before = ferror(stream) != 0;
    const bool close_failed = fclose(stream) != 0;
    if (!failed_before && !close_failed) return 0;
    // The stream failed earlier and its error code is gone, so errno 0 tells finish_output to
    // print no reason.
    if (!close_failed) errno = 0;
    return -1;
}

int finish_output(FILE* stream, const char* prog, int status, int failure) {
    if (close_output(stream) == 0) return status;
    if (errno)
        fprintf(stderr, "%s: write error: %s\n", prog, strerror(errno));
    else
        fprintf(stderr, "%s: write error\n", prog);
    return status != 0 ? status : failure;
}
