#include "output_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void hold_stdout() {
    const int saved = errno;
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF) {
        int fd = open("/dev/null", O_RDONLY | O_NOCTTY);
        if (fd >= 0 && fd != STDOUT_FILENO) {
            dup2(fd, STDOUT_FILENO);
            close(fd);
        }
    }
    errno = saved;
}

int close_output(FILE* stream) {
    const bool failed_before = ferror(stream) != 0;
    const bool close_failed = fclose(stream) != 0;
    if (!failed_before && !close_failed) return 0;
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
