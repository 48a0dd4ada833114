// Test helper: a small file system of the test process's own, mounted over a directory (needs root).
#pragma once
#include <sched.h>
#include <sys/mount.h>

#include <cstddef>
#include <string>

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

}  // namespace tsupport
