#include "file_replace.h"
#include "full_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A regular file of old_len bytes with one link, an unnamed new file possible beside it and room for 1 MiB.
replace_facts regular(uint64_t old_len = 4096, uint64_t new_len = 4096) {
    replace_facts f{};
    f.exists = true;
    f.mode = S_IFREG | 0640;
    f.links = 1;
    f.temp_made = true;
    f.temp_unnamed = true;
    f.room = 1 << 20;
    f.block = 4096;
    f.old_len = old_len;
    f.new_len = new_len;
    return f;
}

}  // namespace

// Staging where it is possible and has room; renaming only where the destination stays the same file.
TEST(FileReplace, WayFollowsTheFacts) {
    struct Case {
        const char* name;
        replace_facts facts;
        replace_way way;
    };
    auto with = [](replace_facts f, auto change) {
        change(f);
        return f;
    };
    const Case cases[] = {
        {"regular_one_link", regular(), replace_way::rename},
        {"missing", with(regular(0), [](auto& f) { f.exists = false; f.mode = 0; f.links = 0; }), replace_way::rename},
        {"second_link", with(regular(), [](auto& f) { f.links = 2; }), replace_way::copy},
        {"mount_point", with(regular(), [](auto& f) { f.mount_root = true; }), replace_way::copy},
        {"block_device", with(regular(), [](auto& f) { f.mode = S_IFBLK | 0660; }), replace_way::in_place},
        {"fifo", with(regular(), [](auto& f) { f.mode = S_IFIFO | 0600; }), replace_way::in_place},
        {"dangling_link", with(regular(0), [](auto& f) { f.exists = false; f.dangling = true; }),
         replace_way::in_place},
        {"no_new_file_beside", with(regular(), [](auto& f) { f.temp_made = false; }), replace_way::in_place},
        {"room_for_exactly_the_new_content", with(regular(44 << 10, 44 << 10), [](auto& f) { f.room = 44 << 10; }),
         replace_way::rename},
        {"room_one_block_short", with(regular(44 << 10, 44 << 10), [](auto& f) { f.room = 40 << 10; }),
         replace_way::in_place},
        {"partial_block_counts_whole", with(regular(0, 4097), [](auto& f) { f.room = 4096; }),
         replace_way::in_place},
        // A copy into a file with other links also grows that file on the same file system.
        {"copy_needs_room_for_growth",
         with(regular(4096, 8192), [](auto& f) { f.links = 2; f.room = 8192; }), replace_way::in_place},
        {"copy_with_room_for_growth",
         with(regular(4096, 8192), [](auto& f) { f.links = 2; f.room = 12288; }), replace_way::copy},
        {"named_staging", with(regular(), [](auto& f) { f.temp_unnamed = false; }), replace_way::rename},
        // An append-only directory takes a new name but replaces or removes none.
        {"append_only_dir_existing", with(regular(), [](auto& f) { f.dir_append_only = true; }), replace_way::copy},
        {"append_only_dir_missing",
         with(regular(0), [](auto& f) { f.exists = false; f.mode = 0; f.links = 0; f.dir_append_only = true; }),
         replace_way::rename},
        {"append_only_dir_named_staging",
         with(regular(0), [](auto& f) { f.exists = false; f.dir_append_only = true; f.temp_unnamed = false; }),
         replace_way::in_place},
        {"mount_point_grows_elsewhere",
         with(regular(4096, 8192), [](auto& f) { f.mount_root = true; f.room = 8192; }), replace_way::copy},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_replace_way(c.facts), c.way) << c.name;
}

// A descriptor that took the place of a closed standard one moves above it, close-on-exec, and leaves it
// closed; others stay as they are.
TEST(FullIo, AboveStdMovesOffTheStandardDescriptors) {
    const int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 3);
    close(STDIN_FILENO);
    const int fd = open("/dev/null", O_RDONLY);
    const int moved = above_std(fd);
    const bool zero_closed = fcntl(STDIN_FILENO, F_GETFD) == -1;
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_EQ(fd, STDIN_FILENO);
    EXPECT_GE(moved, 3);
    EXPECT_TRUE(zero_closed);
    EXPECT_EQ(fcntl(moved, F_GETFD), FD_CLOEXEC);
    EXPECT_EQ(above_std(moved), moved);
    EXPECT_EQ(above_std(-1), -1);
    close(moved);
}
