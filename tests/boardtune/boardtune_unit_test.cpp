// boardtune's pure decisions (the trimmed length of a configuration text, the editor's outcome and the
// board mask rules), and
// the trimming's failures that no run of the tool can bring about.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "boardtune.h"
#include "output_capture.h"
#include "proc.h"

namespace {

TEST(BoardtuneTrim, CutsAtFirstNulAndDropsOnlyANewlineBeforeIt) {
    struct {
        std::string data;
        long long want;
    } cases[] = {
        {std::string("a=1\n\0\0", 6), 3}, {std::string("a=1\0\n", 5), 3}, {std::string("\0abc", 4), 0},
        {std::string("\n\0", 2), 0},      {"no nul at all", -1},          {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kept_length_before_nul(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()), c.want)
            << testing::PrintToString(c.data);
}

// Failures of the trimming are reported as quoted: these messages end without a newline.
TEST(BoardtuneTrimFile, FailuresAreReportedWithoutNewline) {
    tsupport::TempDir d;
    std::string text = d / "text";
    tsupport::write_file(text, std::string(100, 'a') + '\0');
    struct {
        std::string path;
        rlim_t size_limit;  // 0: none
        std::string out;
    } cases[] = {
        {d / "none", 0, "unable to get file size"},
        {text, 50, "unable to write the new file"},
    };
    for (const auto& c : cases) {
        rlimit old;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        auto old_handler = signal(SIGXFSZ, SIG_IGN);
        int r = 0;
        std::string out = tsupport::stdout_of([&] {
            if (c.size_limit) {
                rlimit lim = {c.size_limit, old.rlim_max};
                setrlimit(RLIMIT_FSIZE, &lim);
            }
            r = trim_at_first_nul(c.path.c_str());
            setrlimit(RLIMIT_FSIZE, &old);
        });
        signal(SIGXFSZ, old_handler);
        EXPECT_EQ(r, 1) << c.path;
        EXPECT_EQ(out, c.out) << c.path;
    }
}

// The editor ran when the shell exited on its own with the editor's status; the shell's 126 and 127 (the
// editor could not be run), its 128 + N (the editor ended by signal N), a shell ended by a signal and a
// shell that could not be started are no edit.
TEST(BoardtuneEditor, RanOnlyWhenTheEditorEndedOnItsOwn) {
    const struct {
        int status;
        bool ran;
    } cases[] = {
        {0, true},         {1 << 8, true},    {128 << 8, true}, {126 << 8, false},
        {127 << 8, false}, {143 << 8, false}, {SIGKILL, false}, {-1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(editor_ran(c.status), c.ran) << c.status;
}

TEST(BoardtuneMask, ReadsOneBoardWritesSecondariesOrThePrimaryAlone) {
    struct {
        uint64_t mask;
        int write;
        bt_mask_verdict want;
    } cases[] = {
        {1, 0, BT_MASK_OK},
        {2, 0, BT_MASK_OK},
        {3, 0, BT_MASK_MANY_NODES},
        {1ull << 63 | 4, 0, BT_MASK_MANY_NODES},
        {1, 1, BT_MASK_OK},
        {6, 1, BT_MASK_OK},
        {3, 1, BT_MASK_PRIMARY_AND_SECONDARY},
        {1ull << 63 | 1, 1, BT_MASK_PRIMARY_AND_SECONDARY},
    };
    for (const auto& c : cases) EXPECT_EQ(check_board_mask(c.mask, c.write), c.want) << std::hex << c.mask;
}

}  // namespace
