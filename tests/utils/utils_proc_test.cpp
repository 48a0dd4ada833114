/*
 * Tests the process and device helpers: device name kinds, partition device names, reading
 * NUL-separated command line files, numeric name checks, finding a process by program and
 * argument, and scramble_file_in_place. Process tests fork a real sleep child and read its /proc
 * command line. Scramble tests compare results against fw_enc_scramble and check that a second
 * call with the same key restores the data, along with the file's mode, links and identity.
 */
#include "utils_proc.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <string>

#include "fw_enc.h"
#include "helpers.h"
#include "proc.h"

TEST(DeviceNames, Kinds) {
    struct Case {
        const char* name;
        int kind;
    };
    // sd, hd and nvme names are kind 1, sr is 2, and md and loop are 3. Every other name is 0,
    // including mmcblk, names without the "/dev/" prefix and upper-case "/DEV/".
    const Case cases[] = {
        {"/dev/sda3", 1},  {"/dev/hdb", 1},     {"/dev/nvme0n1", 1}, {"/dev/sr0", 2}, {"/dev/md127", 3},
        {"/dev/loop7", 3}, {"/dev/mmcblk0", 0}, {"sda", 0},          {"/DEV/sda", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(dev_name_kind(c.name), c.kind) << c.name;
}

TEST(DeviceNames, Partitions) {
    struct Case {
        const char* dev;
        unsigned n;
        const char* want;
    };
    // Names ending in a digit (nvme, loop, md) get "p" before the number. sr names stay unchanged,
    // and a partition number of 0 returns the device name as it is.
    const Case cases[] = {
        {"/dev/sda", 1, "/dev/sda1"},        {"/dev/nvme0n1", 1, "/dev/nvme0n1p1"}, {"/dev/loop0", 1, "/dev/loop0p1"},
        {"/dev/md0", 12, "/dev/md0p12"},     {"/dev/sr0", 1, "/dev/sr0"},           {"/dev/sda", 0, "/dev/sda"},
        {"/dev/nvme0n1", 0, "/dev/nvme0n1"},
    };
    for (const auto& c : cases) {
        char out[32];
        partition_device_name(out, c.dev, sizeof out, c.n);
        EXPECT_STREQ(out, c.want);
    }
    char small[6];
    // A 6-byte buffer holds 5 characters and the terminator, so the output is cut to "/dev/".
    partition_device_name(small, "/dev/sda", sizeof small, 1);
    EXPECT_STREQ(small, "/dev/");
}

TEST(Cmdline, ReadAndNumericNames) {
    tsupport::TempDir d;
    tsupport::write_file(d / "c", std::string("a\0bb\0c\0", 7));
    char buf[16];
    // Each NUL separator becomes a space, including the last one. A size of 4 keeps 3 characters,
    // and a missing file gives an empty string.
    read_cmdline_file((d / "c").c_str(), buf, sizeof buf);
    EXPECT_STREQ(buf, "a bb c ");
    read_cmdline_file((d / "c").c_str(), buf, 4);
    EXPECT_STREQ(buf, "a b");
    read_cmdline_file((d / "missing").c_str(), buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    struct Case {
        const char* text;
        int want;
    };
    // "1e3" counts as numeric, while a leading space or trailing letters do not.
    for (Case c : {Case{"1234", 1}, Case{"1e3", 1}, Case{"self", 0}, Case{"", 0}, Case{" 12", 0}, Case{"12x", 0}})
        EXPECT_EQ(is_numeric_name(c.text), c.want) << c.text;
    EXPECT_EQ(is_numeric_name(nullptr), 0);
}

TEST(FindProcess, ChildStartedByTest) {
    // sleep adds its arguments, so the child outlives the test and is killed at the end. The
    // unusual argument tells it apart from other processes.
    const std::string secs = "9" + std::to_string(getpid() % 100000) + ".25";  // a word no other process has
    pid_t child = fork();
    if (child == 0) {
        execl("/bin/sleep", "/bin/sleep", "1", secs.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // Wait until the child runs sleep (its command line changes at exec).
    std::string want = "/bin/sleep 1 " + secs + " ";
    char buf[64] = {};
    // Polls every 1 ms, at most 1000 times, until exec has replaced the forked copy's command
    // line.
    for (int i = 0; i < 1000 && want != buf; i++) {
        read_cmdline_file(("/proc/" + std::to_string(child) + "/cmdline").c_str(), buf, sizeof buf);
        usleep(1000);
    }
    ASSERT_EQ(want, buf);
    // A match needs the full program path and the exact argument. The bare name or a shortened
    // argument finds nothing and gives -1.
    EXPECT_EQ(find_process_by_cmdline("/bin/sleep", secs.c_str()), child);
    EXPECT_EQ(find_process_by_cmdline("sleep", secs.c_str()), -1);
    EXPECT_EQ(find_process_by_cmdline("/bin/sleep", secs.substr(0, secs.size() - 1).c_str()), -1);
    EXPECT_EQ(find_process_by_cmdline("/no/such/program", nullptr), -1);
    // The child is killed and reaped so that no zombie remains.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST(ScrambleFileInPlace, RoundTripKeepsMode) {
    tsupport::TempDir d;
    std::string f = d / "data";
    std::string orig = "scrambled in place, restored by a second call";
    tsupport::write_file(f, orig, 0640);
    // Two calls with the same key give back the original data. The first result must equal
    // fw_enc_scramble applied in memory.
    ASSERT_EQ(scramble_file_in_place(f.c_str(), 0x1001), 0);
    std::string scrambled = tsupport::read_file(f);
    std::string expect = orig;
    fw_enc_scramble(expect.data(), 0x1001, static_cast<uint32_t>(expect.size()));
    EXPECT_EQ(scrambled, expect);
    ASSERT_EQ(scramble_file_in_place(f.c_str(), 0x1001), 0);
    EXPECT_EQ(tsupport::read_file(f), orig);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    tsupport::write_file(d / "empty", "");
    // An empty file succeeds and stays empty.
    EXPECT_EQ(scramble_file_in_place((d / "empty").c_str(), 7), 0);
    EXPECT_EQ(tsupport::read_file(d / "empty"), "");

    // Through a symbolic link the file behind it is scrambled and the link stays; a long name leaves room for
    // nothing more, and no working file stays behind.
    std::string longname = d / std::string(250, 'n');
    tsupport::write_file(longname, orig);
    ASSERT_EQ(symlink(longname.c_str(), (d / "link").c_str()), 0);
    ASSERT_EQ(scramble_file_in_place((d / "link").c_str(), 0x1001), 0);
    EXPECT_EQ(tsupport::read_file(longname), expect);
    struct stat lst;
    ASSERT_EQ(lstat((d / "link").c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    ASSERT_EQ(scramble_file_in_place(longname.c_str(), 0x1001), 0);
    EXPECT_EQ(tsupport::read_file(longname), orig);
    int entries = 0;
    // Names starting with '.' count 100, so any leftover hidden working file would push the total
    // past 4.
    for (const auto& e : std::filesystem::directory_iterator(d.path()))
        entries += e.path().filename().string()[0] == '.' ? 100 : 1;
    EXPECT_EQ(entries, 4);  // data, empty, the long name and the link

    LogCapture log;
    // A missing file returns 1 and logs the read failure.
    EXPECT_EQ(scramble_file_in_place((d / "missing").c_str(), 0), 1);
    EXPECT_TRUE(log.has("Failed to read from " + (d / "missing") + "\n"));
    // Content that cannot be written whole (a file size limit) fails, and the file holds what the write
    // could place.
    std::string big = d / "big";
    tsupport::write_file(big, std::string(1 << 20, 'b'));
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ is ignored, so going past the 512 KiB limit fails the write instead of killing the
    // process. The limit is half of the 1 MiB file.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit lim = {1 << 19, old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    int r = scramble_file_in_place(big.c_str(), 0);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(log.has("Failed to write to " + big + "\n"));
    std::string scrambled_big(1 << 20, 'b');
    fw_enc_scramble(scrambled_big.data(), 0, static_cast<uint32_t>(scrambled_big.size()));
    // The file is left holding only the first 512 KiB of the scrambled content.
    EXPECT_TRUE(tsupport::read_file(big) == scrambled_big.substr(0, 1 << 19));
}

// The scrambled file stays the same file: its inode, its owner and its other names.
TEST(ScrambleFileInPlace, KeepsTheFilesIdentity) {
    // Needs root, because chown gives the file another owner.
    REQUIRE_ROOT();
    tsupport::TempDir d;
    std::string f = d / "data";
    std::string orig = "the file keeps its inode, owner and links";
    tsupport::write_file(f, orig, 0640);
    ASSERT_EQ(chown(f.c_str(), 1234, 2345), 0);
    std::string expect = orig;
    fw_enc_scramble(expect.data(), 0x1001, static_cast<uint32_t>(expect.size()));

    ASSERT_EQ(scramble_file_in_place(f.c_str(), 0x1001), 0);
    EXPECT_EQ(tsupport::read_file(f), expect);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    ASSERT_EQ(link(f.c_str(), (d / "other").c_str()), 0);
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    ASSERT_EQ(scramble_file_in_place(f.c_str(), 0x1001), 0);
    // The second name sees the restored content, so the same inode was rewritten rather than
    // replaced.
    EXPECT_EQ(tsupport::read_file(d / "other"), orig);
    struct stat after;
    ASSERT_EQ(stat(f.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, st.st_ino);
    EXPECT_EQ(after.st_uid, 1234u);
    // Only the two names remain, so no working file was left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), std::filesystem::directory_iterator()), 2);
}
