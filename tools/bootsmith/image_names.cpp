#include "image_names.h"

#include "bootsmith_msg.h"
#include "bootsmith_status.h"

static std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

static std::string dir_name(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int make_work_image_names(const std::string& source, const std::string& dir, std::string& primary,
                          std::string& secondary) {
    std::string base = base_name(source);
    if (base.empty() || dir.empty()) {
        bs_error(993, "cannot parse source image base name");
        return BS_NAMES_FAILED;
    }
    primary = secondary = dir + "/" + base;
    size_t at = base.find(".img.p");
    if (at == std::string::npos) {
        primary += ".p";
        secondary += ".s";
    } else {
        // A primary image rebuilt keeps its name; its secondary takes the matching ".img.s" name.
        secondary[dir.size() + 1 + at + 5] = 's';
    }
    return 0;
}

std::string final_image_name(const std::string& dest, const std::string& work_path) {
    if (!dest.empty()) return dest;
    std::string base = base_name(work_path);
    size_t dot = base.rfind('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

bool final_image_names(const std::string& source, const std::string& primary_dest, const std::string& secondary_dest,
                       std::string& primary, std::string& secondary) {
    if (base_name(source).empty()) return false;
    std::string pw, sw;
    if (make_work_image_names(source, "/", pw, sw) != 0) return false;
    primary = final_image_name(primary_dest, pw + ".0");
    secondary = final_image_name(secondary_dest, sw + ".0");
    return true;
}

namespace {

// What a path names: the file itself when it exists, else its directory and last component.
struct file_id {
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;
};

file_id identify(const std::string& path) {
    file_id id;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        id = {true, st.st_dev, st.st_ino, ""};
    } else if (stat(dir_name(path).c_str(), &st) == 0) {
        id = {true, st.st_dev, st.st_ino, base_name(path)};
    }
    return id;
}

bool same(const file_id& a, const file_id& b) {
    return a.known && b.known && a.dev == b.dev && a.ino == b.ino && a.name == b.name;
}

}  // namespace

int check_outputs_distinct(const struct stat& source, const std::string& primary, const std::string& secondary) {
    file_id src{true, source.st_dev, source.st_ino, ""};
    file_id p = identify(primary), s = identify(secondary);
    const std::string* bad = same(p, src) ? &primary : same(s, src) ? &secondary : nullptr;
    if (bad) {
        bs_error(1071, "output image %s is the source image", bad->c_str());
        return BS_IMAGE_REFUSED;
    }
    if (same(p, s)) {
        bs_error(1072, "primary and secondary output are the same file: %s", secondary.c_str());
        return BS_IMAGE_REFUSED;
    }
    return 0;
}
