#include "work_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bootsmith_msg.h"

namespace {
std::string private_dir;
}

int work_dir_path(std::string& path) {
    if (private_dir.empty()) {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/bootsmith.XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            bs_error(1128, "cannot create private work directory %s [%s]", tmpl.c_str(), strerror(errno));
            return 13;
        }
        private_dir = tmpl;
    }
    path = private_dir;
    return 0;
}

int work_file_create(const std::string& path) {
    // The directory is ours alone (0700): an earlier file of the same name is one of ours.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void work_dir_remove() {
    if (private_dir.empty()) return;
    if (DIR* d = opendir(private_dir.c_str())) {
        while (struct dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            unlinkat(dirfd(d), e->d_name, 0);
        }
        closedir(d);
    }
    rmdir(private_dir.c_str());
    private_dir.clear();
}
