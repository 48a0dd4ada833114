// Test helpers: small file systems of the test process's own, mounted over a directory (need root).
#pragma once
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "loop_device.h"

namespace tsupport {

// A tmpfs of the given size over dir, in a mount namespace of this test process only; unmounted on
// destruction.
class SmallFs {
public:
    SmallFs(const std::string& dir, size_t bytes) : dir_(dir) {
        std::string opts = "size=" + std::to_string(bytes);
        ok_ = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
    }
    ~SmallFs() {
        if (ok_) umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallFs(const SmallFs&) = delete;
    SmallFs& operator=(const SmallFs&) = delete;
    // True when the file system is mounted.
    bool ok() const { return ok_; }

private:
    std::string dir_;
    bool ok_ = false;
};

// An ext2 file system of the given size and block size (1024 inodes, no blocks reserved) in an image file, on a loop
// device over dir, in a mount namespace of this test process only; unmounted on destruction.
class SmallExt2 {
public:
    SmallExt2(const std::string& dir, const std::string& image, size_t bytes, unsigned block)
        : dir_(dir), loop_(image, bytes) {
        ok_ =
            !loop_.path().empty() &&
            run({"/usr/sbin/mkfs.ext2", "-q", "-F", "-b", std::to_string(block), "-m", "0", "-N", "1024", loop_.path()})
                    .status == 0 &&
            unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount(loop_.path().c_str(), dir.c_str(), "ext2", 0, nullptr) == 0;
    }
    ~SmallExt2() {
        if (ok_) umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallExt2(const SmallExt2&) = delete;
    SmallExt2& operator=(const SmallExt2&) = delete;
    // True when the file system is mounted.
    bool ok() const { return ok_; }

    // Fills the file system with one-block files in the directory "fill" until exactly `blocks` blocks are
    // free; false when that could not be reached.
    bool leave_free(uint64_t blocks) const {
        std::string fill = dir_ + "/fill";
        mkdir(fill.c_str(), 0755);
        struct statvfs vfs {};
        if (statvfs(dir_.c_str(), &vfs) != 0) return false;
        std::string one(vfs.f_frsize, 'f');
        int made = 0;
        for (;; ++made) {
            std::string name = fill + "/" + std::to_string(made);
            int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            bool full = fd < 0 || write(fd, one.data(), one.size()) != ssize_t(one.size());
            if (fd >= 0) close(fd);
            if (full) {
                unlink(name.c_str());
                break;
            }
        }
        while (made > 0 && statvfs(dir_.c_str(), &vfs) == 0 && vfs.f_bavail < blocks)
            unlink((fill + "/" + std::to_string(--made)).c_str());
        return statvfs(dir_.c_str(), &vfs) == 0 && vfs.f_bavail == blocks;
    }

private:
    std::string dir_;
    LoopDevice loop_;
    bool ok_ = false;
};

}  // namespace tsupport
