// Stream, line and command-line utilities of the utility library.
#include "utils_stream.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils_log.h"
#include "utils_text.h"

namespace {

// Piece width passed to split_text, so a word longer than 9999 characters is cut into several
// arguments.
constexpr int ARGV_WIDTH = 9999;
constexpr size_t DIR_PART_MAX = 4095;
constexpr size_t ENTRY_PATH_MAX = 4351;

}  // namespace

// The text is split twice: first with no array, only to count the pieces, then to fill an array of
// exactly that count.
char** command_line_to_argv(const char* text) {
    static const char* const blank[] = {" ", nullptr};
    int n = text ? split_text(text, nullptr, 0, ARGV_WIDTH, blank, 1) : -1;
    // A null or empty text gives -1 from split_text, which becomes 0 here, so the result is a
    // vector holding only the terminating null.
    if (n < 0) n = 0;
    char** pieces = n > 0 ? static_cast<char**>(calloc(static_cast<size_t>(n), sizeof(char*))) : nullptr;
    if (n > 0 && !pieces) return nullptr;
    if (n > 0 && split_text(text, pieces, n, ARGV_WIDTH, blank, 1) != n) {
        free(pieces);
        return nullptr;
    }
    char** argv = static_cast<char**>(calloc(static_cast<size_t>(n) + 1, sizeof(char*)));
    if (!argv) {
        free_string_array(pieces, n);
        return nullptr;
    }
    // Consecutive blanks yield empty pieces; for example "a  b" splits into "a", "" and "b" and
    // ends up as {"a", "b", null}.
    int k = 0;
    for (int i = 0; i < n; i++) {
        if (pieces[i][0] != '\0') {
            argv[k++] = pieces[i];
            // A piece moved into argv is cleared in pieces, so free_string_array below releases
            // only the empty pieces and the array itself.
            pieces[i] = nullptr;
        }
    }
    free_string_array(pieces, n);
    return argv;
}

int remove_files_by_prefix(const char* arg) {
    const char* slash = strrchr(arg, '/');
    // "logs/app" gives the directory "logs" and the match text "app"; a text without a slash
    // searches the current directory.
    std::string dir = slash ? std::string(arg, static_cast<size_t>(slash - arg)) : ".";
    const char* prefix = slash ? slash + 1 : arg;
    if (dir.size() > DIR_PART_MAX) {
        printf("unable to continue. please reduce prefix name\n\n");
        exit(1);
    }
    struct stat st;
    // A missing directory means there is nothing to remove and counts as success.
    if (stat(dir.c_str(), &st) != 0) return errno == ENOENT ? 0 : 1;
    // When the part before the slash is not a directory, that path itself is unlinked.
    if (!S_ISDIR(st.st_mode)) return unlink(dir.c_str()) == 0 ? 0 : 1;
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // After a successful fdopendir the descriptor belongs to the directory stream, and closedir
    // releases both.
    DIR* d = dfd >= 0 ? fdopendir(dfd) : nullptr;
    if (!d) {
        if (dfd >= 0) close(dfd);
        return 1;
    }
    int failed = 0;
    while (struct dirent* e = readdir(d)) {
        // Only entries whose type readdir reports as directory, link or regular file are looked
        // at; other types are skipped.
        if (e->d_type != DT_DIR && e->d_type != DT_LNK && e->d_type != DT_REG) continue;
        // strstr matches the text anywhere in the name, so "old_app.log" is taken for "app" as
        // well as "app.log".
        if (!strstr(e->d_name, prefix)) continue;
        std::string path = dir + "/" + e->d_name;
        // The joined path is used only in the failure message.
        if (path.size() > ENTRY_PATH_MAX) path.resize(ENTRY_PATH_MAX);
        struct stat es;
        // Followed through links: a link to a directory is reported like the directory and stays.
        if (fstatat(dfd, e->d_name, &es, 0) == 0 && S_ISDIR(es.st_mode)) {
            printf("folder must not contain a folder named %s\n\n", arg);
            // A matching directory is reported and makes the result 1, but the scan continues and
            // the other matches are still removed.
            failed = 1;
            continue;
        }
        if (unlinkat(dfd, e->d_name, 0) != 0) {
            printf("unable to remove file name : %s\n\n", path.c_str());
            failed = 1;
        }
    }
    closedir(d);
    return failed;
}

int read_line_from_stream(char* buf, int size, FILE* stream) {
    if (!buf || !stream || size < 1) {
        printf("invalid function params. [buffer = %p, size = %d]\n\n", static_cast<void*>(buf), size);
        return -1;
    }
    // fgets receives size - 1, so at most size - 2 characters and the terminator are stored, and
    // the line keeps its newline if that newline fits.
    if (!fgets(buf, size - 1, stream)) {
        printf("couldn't read; errno=%d\n\n", errno);
        return -1;
    }
    return 0;
}

int read_long_from_stream(int64_t* result, int size, FILE* stream) {
    if (!result || size < 1) {
        printf("invalid function params. [result = %p, size = %d]\n\n", static_cast<void*>(result), size);
        return -1;
    }
    // The line buffer is zero-filled and sized by the caller.
    char* line = static_cast<char*>(calloc(static_cast<size_t>(size), 1));
    if (!line) return -1;
    if (read_line_from_stream(line, size, stream) != 0) {
        free(line);
        return -1;
    }
    errno = 0;
    char* end = nullptr;
    // Base 0 follows C prefixes: "0x1f" gives 31, "017" gives 15, "42" gives 42, and text after
    // the digits, such as the newline, is ignored.
    long v = strtol(line, &end, 0);
    int rc = -1;
    if (errno != 0 && v == 0)
        printf("couldn't convert '%s' to long; errno=%d\n\n", line, errno);
    else if (end == line)
        printf("no digits; errno=%d\n\n", errno);
    else {
        *result = v;
        rc = 0;
    }
    free(line);
    return rc;
}

namespace {

// Opens the path for reading, hands the stream to the callback and closes it again on every path;
// -1 if it cannot be opened, otherwise the callback's result.
template <typename Read>
int with_file(const char* path, Read read) {
    FILE* f = path ? fopen(path, "r") : nullptr;
    if (!f) {
        printf("couldn't open '%s' errno=%d\n\n", path ? path : "(null)", errno);
        return -1;
    }
    int rc = read(f);
    fclose(f);
    return rc;
}

}  // namespace

int read_line_from_file(char* buf, int size, const char* path) {
    return with_file(path, [&](FILE* f) { return read_line_from_stream(buf, size, f); });
}

int read_long_from_file(int64_t* result, int size, const char* path) {
    return with_file(path, [&](FILE* f) { return read_long_from_stream(result, size, f); });
}

int compare_versions(int x1, int x2, int x3, int y1, int y2, int y3) {
    // The arrays are reversed so the third element is compared first; for example (1,2,3) against
    // (9,9,2) gives 1, because 3 is greater than 2.
    const int x[3] = {x3, x2, x1}, y[3] = {y3, y2, y1};
    for (int i = 0; i < 3; i++)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

void* utils_identity(void* ptr) { return ptr; }

int read_command_output(const char* command, char* buf, int size) {
    FILE* pipe = command ? popen(command, "r") : nullptr;
    if (!pipe) {
        // errno is set only so that the message below shows a meaningful error for a null command.
        if (!command) errno = EINVAL;
        UTILS_PERROR("failed to open pipe for cmd %s: [%s] (%d)", command ? command : "(null)", strerror(errno), errno);
        return -1;
    }
    if (buf) {
        size_t want = size > 0 ? static_cast<size_t>(size) : 0;
        errno = 0;
        // A single fread is done, so output arriving after it fills the buffer or reaches end of
        // stream is not read.
        size_t got = want ? fread(buf, 1, want, pipe) : 0;
        // Zero bytes is a failure, which covers a command with no output and any size of 0 or
        // below.
        if (got == 0) {
            UTILS_PERROR("failed to read pipe's output for cmd %s: [%s] (%d)", command, strerror(errno), errno);
            pclose(pipe);
            return -1;
        }
    }
    // pclose waits for the command to finish, and its exit status is not looked at.
    pclose(pipe);
    return 0;
}
