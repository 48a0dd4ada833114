// The names of the work and final images that a build derives from the source path and -p/-s.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "bootsmith_status.h"
#include "image_names.h"
#include "output_capture.h"
#include "path_split.h"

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

}  // namespace
