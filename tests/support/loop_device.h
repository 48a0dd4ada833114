// Test helper: a loop device over an image file, detached on destruction (needs root).
#pragma once
#include <string>

#include "proc.h"

class LoopDevice {
public:
    // Creates the image (size bytes) and attaches it; path() is empty when that failed.
    explicit LoopDevice(const std::string& image, size_t size = 1 << 20) : LoopDevice(image, std::string(size, '\0')) {}
    // Creates the image with the given content (a whole number of 512-byte sectors) and attaches it.
    LoopDevice(const std::string& image, const std::string& content) {
        tsupport::write_file(image, content);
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
