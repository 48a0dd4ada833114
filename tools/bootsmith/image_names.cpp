#include "image_names.h"

#include <unistd.h>

#include <climits>

#include "bootsmith_msg.h"
#include "bootsmith_status.h"
#include "path_split.h"

// The work images' names without directory and process id, from the source's base name: "<base>.p" and
// "<base>.s"; a base holding ".img.p" (a primary image rebuilt) keeps its name for the primary, and the
// secondary takes it with the ".p" of its first ".img.p" as ".s".
static void work_image_stems(const std::string& base, std::string& primary, std::string& secondary) {
    primary = secondary = base;
    size_t at = base.find(".img.p");
    if (at == std::string::npos) {
        primary += ".p";
        secondary += ".s";
    } else {
        secondary[at + 5] = 's';
    }
}

int make_work_image_names(const std::string& source, const std::string& dir, std::string& primary,
                          std::string& secondary) {
    std::string base = split_path(source).name;
    if (base.empty() || dir.empty()) {
        bs_error(993, "cannot parse source image base name");
        return BS_NAMES_FAILED;
    }
    work_image_stems(base, primary, secondary);
    primary = dir + "/" + primary;
    secondary = dir + "/" + secondary;
    return 0;
}

std::string work_image_stem(const std::string& work_path) {
    std::string name = split_path(work_path).name;
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string final_image_name(const std::string& dest, const std::string& work_stem) {
    return dest.empty() ? work_stem : dest;
}

bool final_image_names(const std::string& source, const std::string& primary_dest, const std::string& secondary_dest,
                       std::string& primary, std::string& secondary) {
    std::string base = split_path(source).name;
    if (base.empty()) return false;
    std::string primary_stem, secondary_stem;
    work_image_stems(base, primary_stem, secondary_stem);
    primary = final_image_name(primary_dest, primary_stem);
    secondary = final_image_name(secondary_dest, secondary_stem);
    return true;
}

std::string link_target_path(const std::string& link_path, const std::string& target) {
    if (!target.empty() && target[0] == '/') return target;
    const std::string dir = split_path(link_path).dir;
    return dir == "/" ? dir + target : dir + "/" + target;
}

namespace {

// Links followed at most, as the kernel's own path walk does; a longer chain (a loop) stops at the link reached,
// which the output's open then fails on.
constexpr int LINK_HOPS = 40;

// The path a write to path lands on: path, or the end of the chain of symbolic links it starts.
std::string write_target(const std::string& path) {
    std::string at = path;
    for (int hop = 0; hop < LINK_HOPS; ++hop) {
        char target[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), target, sizeof target);
        if (n <= 0 || size_t(n) >= sizeof target) break;
        at = link_target_path(at, std::string(target, size_t(n)));
    }
    return at;
}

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
    } else if (const path_parts parts = split_path(path); stat(parts.dir.c_str(), &st) == 0) {
        id = {true, st.st_dev, st.st_ino, parts.name};
    }
    return id;
}

bool same(const file_id& a, const file_id& b) {
    return a.known && b.known && a.dev == b.dev && a.ino == b.ino && a.name == b.name;
}

}  // namespace

int check_outputs_distinct(const struct stat& source, const std::string& primary, const std::string& secondary) {
    file_id src{true, source.st_dev, source.st_ino, ""};
    file_id p = identify(write_target(primary)), s = identify(write_target(secondary));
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
