// Test helper: a loop device over a zero-filled image file, detached on destruction (needs root).
#pragma once
#include <string>

#include "proc.hpp"

class LoopDevice {
public:
    // Creates the image (size bytes) and attaches it; path() is empty when that failed.
    explicit LoopDevice(const std::string& image, size_t size = 1 << 20) {
        tsupport::write_file(image, std::string(size, '\0'));
        auto r = tsupport::run({"/usr/sbin/losetup", "-f", "--show", image});
        if (r.status == 0 && !r.out.empty()) path_ = r.out.substr(0, r.out.find('\n'));
    }
    ~LoopDevice() {
        if (!path_.empty()) tsupport::run({"/usr/sbin/losetup", "-d", path_});
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    // The device node, such as /dev/loop3.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
