// The names of the work and final images that a build derives from the source path and -p/-s.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "bootsmith_status.h"
#include "image_names.h"
#include "output_capture.h"
#include "path_split.h"
#include "proc.h"

namespace {

// A path's directory and last component, as the destination folder check, the staged configuration's name and
// the image names take them.
TEST(BootsmithNames, PathSplitTable) {
    const std::pair<const char*, path_parts> cases[] = {
        {"", {".", ""}},       {"a.img", {".", "a.img"}}, {"/a.img", {"/", "a.img"}}, {"/d/a.img", {"/d", "a.img"}},
        {"d/e/", {"d/e", ""}}, {"//a", {"/", "a"}},       {"/", {"/", ""}},           {"x.d/a", {"x.d", "a"}},
    };
    for (const auto& [path, want] : cases) {
        const path_parts parts = split_path(path);
        EXPECT_EQ(parts.dir, want.dir) << path;
        EXPECT_EQ(parts.name, want.name) << path;
    }
}

struct work_case {
    const char* source;
    const char* dir;
    int status;
    const char* primary;  // expected names when status is 0
    const char* secondary;
    const char* message;  // standard error
};

TEST(BootsmithNames, WorkImageNamesTable) {
    const work_case cases[] = {
        {"/src/base.img", "/w", BS_OK, "/w/base.img.p", "/w/base.img.s", ""},
        {"/src/base.img.p", "/w", BS_OK, "/w/base.img.p", "/w/base.img.s", ""},
        {"/src/base.img.p.old", "/w", BS_OK, "/w/base.img.p.old", "/w/base.img.s.old", ""},
        {"/src/a.img.p.img.p", "/w", BS_OK, "/w/a.img.p.img.p", "/w/a.img.s.img.p", ""},
        {"/src/a.img.pp", "/w/x", BS_OK, "/w/x/a.img.pp", "/w/x/a.img.sp", ""},
        {"relative", "/w", BS_OK, "/w/relative.p", "/w/relative.s", ""},
        {"/src/", "/w", BS_NAMES_FAILED, "", "", "bootsmith: cannot parse source image base name (993)\n"},
        {"/src/base.img", "", BS_NAMES_FAILED, "", "", "bootsmith: cannot parse source image base name (993)\n"},
    };
    for (const auto& c : cases) {
        std::string primary, secondary;
        int status = 0;
        EXPECT_EQ(tsupport::stderr_of([&] { status = make_work_image_names(c.source, c.dir, primary, secondary); }),
                  c.message)
            << c.source;
        EXPECT_EQ(status, c.status) << c.source;
        if (status != BS_OK) continue;
        EXPECT_EQ(primary, c.primary) << c.source;
        EXPECT_EQ(secondary, c.secondary) << c.source;
    }
}

// The build's final name: -p or -s, else the work path's last component without the process id.
TEST(BootsmithNames, FinalImageNameTable) {
    const struct {
        const char* dest;
        const char* work;
        const char* name;
    } cases[] = {
        {"", "/w/base.img.p.1234", "base.img.p"},
        {"", "/w/base.img.s.1234", "base.img.s"},
        {"", "/w/base.p.1234", "base.p"},
        {"", "/w/noext", "noext"},
        {"", "/w.d/noext", "noext"},
        {"out/x.img", "/w/base.p.1", "out/x.img"},
        {"/abs/y", "/w/base.s.1", "/abs/y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(final_image_name(c.dest, work_image_stem(c.work)), c.name) << c.dest << " " << c.work;
}

// The names the outputs are checked under before the build are the names the build then writes.
TEST(BootsmithNames, FinalImageNamesAreTheBuildsNames) {
    for (const char* source : {"/img/base.img", "/img/base.img.p", "/img/a.img.p.img.p", "/i.d/a.img.pp", "rel"}) {
        std::string primary_work, secondary_work, primary, secondary;
        ASSERT_EQ(make_work_image_names(source, "/w.d", primary_work, secondary_work), BS_OK) << source;
        ASSERT_TRUE(final_image_names(source, "", "", primary, secondary)) << source;
        EXPECT_EQ(primary, final_image_name("", work_image_stem(primary_work + ".4321"))) << source;
        EXPECT_EQ(secondary, final_image_name("", work_image_stem(secondary_work + ".4321"))) << source;
    }
}

TEST(BootsmithNames, FinalImageNamesFromSourceTable) {
    const struct {
        const char* source;
        const char* primary_dest;
        const char* secondary_dest;
        bool formed;
        const char* primary;
        const char* secondary;
    } cases[] = {
        {"/img/base.img", "", "", true, "base.img.p", "base.img.s"},
        {"/img/base.img.p", "", "", true, "base.img.p", "base.img.s"},
        {"/img/base.img", "/out/p.img", "", true, "/out/p.img", "base.img.s"},
        {"/img/base.img", "", "s.img", true, "base.img.p", "s.img"},
        {"base", "", "", true, "base.p", "base.s"},
        {"/img/", "", "", false, "", ""},
        {"", "p", "s", false, "", ""},
    };
    for (const auto& c : cases) {
        std::string primary = "-", secondary = "-";
        bool formed = false;
        EXPECT_EQ(tsupport::stderr_of([&] {
                      formed = final_image_names(c.source, c.primary_dest, c.secondary_dest, primary, secondary);
                  }),
                  "")
            << c.source;
        EXPECT_EQ(formed, c.formed) << c.source;
        if (!formed) continue;
        EXPECT_EQ(primary, c.primary) << c.source;
        EXPECT_EQ(secondary, c.secondary) << c.source;
    }
}

// Where a symbolic link leads: an absolute target as it is, a relative one beside the link.
TEST(BootsmithNames, LinkTargetPathTable) {
    const struct {
        const char* link;
        const char* target;
        const char* path;
    } cases[] = {
        {"S.link", "P.img", "./P.img"}, {"/d/l", "x", "/d/x"},   {"/d/l", "/abs/x", "/abs/x"}, {"/l", "x", "/x"},
        {"d/e/l", "../x", "d/e/../x"},  {"d/l", "e/x", "d/e/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(link_target_path(c.link, c.target), c.path) << c.link << " -> " << c.target;
}

// Outputs are compared where a write through them lands, followed along their links whether or not the file at
// the end exists yet.
TEST(BootsmithNames, OutputsDistinctThroughLinksTable) {
    tsupport::TempDir d;
    ASSERT_EQ(mkdir((d / "sub").c_str(), 0700), 0);
    tsupport::write_file(d / "src.img", "source");
    struct stat src;
    ASSERT_EQ(stat((d / "src.img").c_str(), &src), 0);
    // clang-format off
    const std::pair<const char*, const char*> links[] = {
        {"S.link", "P.img"},            // dangling, relative
        {"L", "src.img.s"},             // dangling, to the default secondary's name
        {"c1", "c2"}, {"c2", "S.link"}, // a chain ending in a dangling link
        {"sub/up", "../P.img"},         // relative to the link's own directory
        {"sub/near", "P.img"},          // sub/P.img, not P.img
        {"abs", ""},                    // absolute, made below
        {"to_src", "sub/../src.img"},   // the source, through a link
        {"loop", "loop"},
    };
    // clang-format on
    for (const auto& [name, target] : links) {
        const std::string to = *target ? std::string(target) : d / "P.img";
        ASSERT_EQ(symlink(to.c_str(), (d / name).c_str()), 0) << name;
    }
    const std::string same = "bootsmith: primary and secondary output are the same file: ";
    const struct {
        const char* primary;
        const char* secondary;
        int status;
        std::string err;  // after the directory's path
    } cases[] = {
        {"P.img", "S.link", BS_IMAGE_REFUSED, same + "@/S.link (1072)\n"},
        {"L", "src.img.s", BS_IMAGE_REFUSED, same + "@/src.img.s (1072)\n"},
        {"P.img", "c1", BS_IMAGE_REFUSED, same + "@/c1 (1072)\n"},
        {"sub/up", "P.img", BS_IMAGE_REFUSED, same + "@/P.img (1072)\n"},
        {"sub/near", "P.img", BS_OK, ""},
        {"abs", "sub/../P.img", BS_IMAGE_REFUSED, same + "@/sub/../P.img (1072)\n"},
        {"P.img", "to_src", BS_IMAGE_REFUSED, "bootsmith: output image @/to_src is the source image (1071)\n"},
        {"S.link", "Q.img", BS_OK, ""},
        // A loop is left to the output's open, which fails on it; the check ends.
        {"loop", "P.img", BS_OK, ""},
    };
    for (const auto& c : cases) {
        int status = -1;
        std::string err =
            tsupport::stderr_of([&] { status = check_outputs_distinct(src, d / c.primary, d / c.secondary); });
        std::string want = c.err;
        if (size_t at = want.find('@'); at != std::string::npos) want.replace(at, 1, d.path());
        EXPECT_EQ(status, c.status) << c.primary << " " << c.secondary;
        EXPECT_EQ(err, want) << c.primary << " " << c.secondary;
    }
    EXPECT_FALSE(tsupport::exists(d / "P.img"));
}

}  // namespace
