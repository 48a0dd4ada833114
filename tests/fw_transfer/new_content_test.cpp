// Files given new content by the firmware tools and bootsmith, end to end: a failure before the content is
// complete leaves the old content, a success leaves the same file with the new content, a pipe takes it as it
// comes; and destinations where only a file that stays the same file behaves as a plain open would.
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hwi_scenario.h"
#include "hwirig.h"
#include "proc.h"
#include "small_fs.h"

namespace {

using tsupport::bin;
using tsupport::read_file;
using tsupport::RunResult;
using tsupport::write_file;
using Args = std::vector<std::string>;

const std::string kOld = "previous content of the destination\n";
const std::string kConfig = "[tulm]\nboard=0\n";
const std::string kDmi =
    "# dmidecode 3.4\nGetting SMBIOS data from sysfs.\nSMBIOS 2.8 present.\n\n"
    "Handle 0x0B00, DMI type 11, 5 bytes\nOEM Strings\n"
    "\tString 1: Tulm Marrowvale (system)\n\tString 2: vfd 0000:00:1d.0\n";
const unsigned kUser = 1234;  // the unprivileged user of the rows that need one

// n recognisable bytes.
std::string pattern(size_t n, char first = 'a') {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(first + i % 23);
    return s;
}

// A 512-byte image whose bytes differ from the boot disk's.
std::string mbr_image() { return std::string(512, 'i'); }

// The boot disk of section 0x400: its first sector.
std::string boot_disk() { return pattern(512, 'A'); }

// The configuration section of board 0: a text and NUL bytes up to 0x40000.
std::string config_section() { return kConfig + std::string(0x40000 - kConfig.size(), '\0'); }

// The 1 MiB section 0x405 of the rows that need a large read.
const std::string kLarge = pattern(1 << 20);

// A machine whose board 0 holds the sections every writer reads, with a 64 KiB data window and one USB
// controller of the virtual boot device; lines are added scenario lines.
struct Machine {
    explicit Machine(const std::string& lines = "") : rig(setup(dir, lines)) {}

    static std::string setup(const tsupport::TempDir& d, const std::string& lines) {
        write_file(d / "config", config_section());
        write_file(d / "disk", boot_disk());
        write_file(d / "large", kLarge);
        write_file(d / "dmi", kDmi);
        tsupport::HwiScenario sc;
        sc.regions.back() = tsupport::hwi_window(64 << 10);
        sc.lines = "reg 0x10 0x80000305\nsection 0 0x404 " + (d / "config") + "\nsection 0 0x400 " + (d / "disk") +
                   "\nsection 0 0x405 " + (d / "large") + "\ndriver xhci_hcd 0000:00:1d.0\n" + lines;
        return sc.text();
    }
    RunResult run(const Args& argv, const Args& testbed = {}) {
        tsupport::RunOptions opt;
        opt.env = {"MARROW_DMI=" + dir / "dmi"};
        opt.unset_env = {"FORCE", "MARROW_VI"};
        return rig.run(argv, opt, testbed);
    }
    std::string work(const std::string& name) const { return rig.workdir() + "/" + name; }

    tsupport::TempDir dir;
    hwirig::Rig rig;
};

// One program that gives a file new content, and what it gives.
struct Writer {
    const char* name;
    Args args;             // program and arguments; "DEST" stands for the destination
    std::string dest;      // the destination's name in the working directory
    std::string old;       // what the destination holds before
    std::string fresh;     // what it holds after a successful run
    std::string kept;      // what it holds after a run whose transfer cannot take the lock
    int failed_status;     // that run's status
    int emptying;          // which ftruncate of the run empties the destination (from 1)
    int signalled_status;  // the status of a run that gets SIGTERM as the destination is emptied
    int unready_status;    // the status of a run whose copy of the held content cannot get its buffer
};

std::string merged_image() {
    std::string want = mbr_image();
    want.replace(440, 6, boot_disk().substr(440, 6));
    want.replace(446, 64, boot_disk().substr(446, 64));
    return want;
}

std::vector<Writer> hwi_writers() {
    return {
        {"romgate_read",
         {"romgate-read", "-m", "1", "-s", "0x404", "-l", "10", "DEST"},
         "out.bin",
         kOld,
         kConfig.substr(0, 10),
         kOld,
         1,
         1,
         143,
         204},
        // -u ends with 0 whatever its transfer gives: a failure leaves the file emptied, as the plain open does.
        {"romgate_u", {"romgate", "-u", "DEST"}, "sig.bin", kOld, boot_disk().substr(440, 4), "", 0, 1, 143, 0},
        // -U reads the boot disk's excerpt into a file of its own first.
        {"romgate_U", {"romgate", "-U", "DEST"}, "mbr.img", mbr_image(), merged_image(), mbr_image(), 1, 2, 143, 1},
        // boardtune empties config.tmp before its read, so that an earlier board's text does not look current;
        // its SIGTERM handler gives the boot device back and ends the run with 1.
        {"boardtune_config",
         {"boardtune", "-r"},
         "config.tmp",
         kOld,
         kConfig.substr(0, kConfig.size() - 1),
         "",
         1,
         1,
         1,
         204},
    };
}

Args with_dest(const Args& args, const std::string& dest) {
    Args argv;
    for (const auto& a : args) argv.push_back(a == "DEST" ? dest : a);
    argv[0] = bin(argv[0]);
    return argv;
}

ino_t inode_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// What happens to a writer's run.
enum class Situation { lock_held, success, sigterm_at_emptying, no_copy_buffer };

// Each writer: a transfer that cannot take the lock leaves the content the file had when the transfer
// started (but for -u, whose status cannot tell) and nothing beside it; a successful one leaves the same file
// with the new content. The write of the complete content is a plain write: a SIGTERM as the destination is
// emptied ends the run there, with the file empty (no waiting for the write), and a copy that cannot get its
// buffer fails before anything is emptied (but for -u), with the write's line and status.
TEST(NewContent, EachWriterKeepsTheOldContentUntilTheNewOneIsComplete) {
    REQUIRE_ROOT();
    using S = Situation;
    for (const auto& w : hwi_writers()) {
        for (S s : {S::lock_held, S::success, S::sigterm_at_emptying, S::no_copy_buffer}) {
            const std::string lines[] = {
                "lock-hold forever\n",
                "",
                "syscall-signal " + std::to_string(SYS_ftruncate) + " " + std::to_string(w.emptying) + " 15\n",
                // the copy's buffer: the one mapping populated at once
                "syscall-fail " + std::to_string(SYS_mmap) + " 1 " + std::to_string(ENOMEM) + " arg 3 " +
                    std::to_string(MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE) + "\n",
            };
            Machine m(lines[int(s)]);
            write_file(m.work(w.dest), w.old, 0640);
            ino_t before = inode_of(m.work(w.dest));
            auto r = m.run(with_dest(w.args, w.dest));
            std::string what = std::string(w.name) + " " + std::to_string(int(s));
            const int status[] = {w.failed_status, 0, w.signalled_status, w.unready_status};
            const std::string content[] = {w.kept, w.fresh, "", w.kept};
            EXPECT_EQ(r.status, status[int(s)]) << what << ": " << r.err;
            EXPECT_TRUE(read_file(m.work(w.dest)) == content[int(s)]) << what;
            EXPECT_EQ(inode_of(m.work(w.dest)), before) << what;
            if (s == S::no_copy_buffer) {
                EXPECT_NE(r.err.find("\nwrite("), std::string::npos) << what << ": " << r.err;
                EXPECT_NE(r.err.find("): Cannot allocate memory\n"), std::string::npos) << what << ": " << r.err;
            }
            auto names = tsupport::dir_names(m.rig.workdir());
            std::erase_if(names, [](const std::string& n) { return n.rfind("curr_pt_and_uuid_", 0) == 0; });
            EXPECT_EQ(names, Args{w.dest}) << what;
        }
    }
}

// A pipe is written through as the data comes.
TEST(NewContent, APipeTakesTheContent) {
    REQUIRE_ROOT();
    for (const auto& w : hwi_writers()) {
        if (std::find(w.args.begin(), w.args.end(), "DEST") == w.args.end() || w.old != kOld) continue;
        Machine m;
        auto r = m.run(with_dest(w.args, "/dev/stdout"));
        EXPECT_EQ(r.status, 0) << w.name << ": " << r.err;
        EXPECT_NE(r.out.find(w.fresh), std::string::npos) << w.name;
    }
}

// A bootsmith build into final images: the previous image stays until the work image is copied, the final
// image stays the same file.
struct Build {
    tsupport::TempDir dir;
    Build() {
        chmod(dir.path().c_str(), 0755);
        mkdir((dir / "tmp").c_str(), 0755);
        chmod((dir / "tmp").c_str(), 0777);
        write_file(dir / "src.img", std::string(8 << 20, '\0'));
    }
    // Runs bootsmith SRC -p primary -s secondary (paths relative to the build's directory), as the user when
    // uid is not 0, behind the stand-in command when given.
    RunResult run(const std::string& primary, unsigned uid = 0, const Args& standin = {}) const {
        Args argv = standin;
        if (uid)
            argv.insert(argv.end(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                     "--regid=" + std::to_string(uid), "--clear-groups"});
        argv.insert(argv.end(), {bin("bootsmith"), "src.img", "-p", primary, "-s", "tmp/secondary.img"});
        tsupport::RunOptions opt;
        opt.cwd = dir.path();
        opt.env = {"TMPDIR=" + (dir / "tmp")};
        return tsupport::run(argv, opt);
    }
};

// The image size of a build from an 8 MiB source.
constexpr size_t kImageLen = 0xC00009;

TEST(NewContent, BootsmithFinalImageStaysTheSameFile) {
    REQUIRE_ROOT();
    for (bool fail : {true, false}) {
        Build b;
        write_file(b.dir / "final.img", kOld);
        ino_t before = inode_of(b.dir / "final.img");
        // A failure before the final copy: the secondary work image cannot be read.
        Args standin;
        if (fail) standin = {bin("bootsmith_readfault"), ".img.p.", "1", "2", std::to_string(EIO)};
        auto r = b.run("final.img", 0, standin);
        EXPECT_EQ(r.status, fail ? 11 : 0) << r.err;
        std::string got = read_file(b.dir / "final.img");
        EXPECT_EQ(got.size(), fail ? kOld.size() : kImageLen) << fail;
        EXPECT_TRUE(!fail || got == kOld);
        EXPECT_EQ(inode_of(b.dir / "final.img"), before);
    }
}

// A final copy that cannot get its buffer fails before the image is emptied: the previous image stays, with
// the copy's write line and status.
TEST(NewContent, BootsmithFinalCopyWithoutItsBuffer) {
    REQUIRE_ROOT();
    Machine m("syscall-fail " + std::to_string(SYS_mmap) + " 1 " + std::to_string(ENOMEM) + " arg 3 " +
              std::to_string(MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE) + "\n");
    write_file(m.work("src.img"), std::string(8 << 20, '\0'));
    write_file(m.work("final.img"), kOld);
    ino_t before = inode_of(m.work("final.img"));
    auto r = m.run({bin("bootsmith"), "src.img", "-p", "final.img", "-s", "secondary.img"});
    EXPECT_EQ(r.status, 22);
    EXPECT_EQ(r.err, "bootsmith: cannot write to image file (919)\nbootsmith: cannot copy file.[err = 12] (1064)\n");
    EXPECT_TRUE(read_file(m.work("final.img")) == kOld);
    EXPECT_EQ(inode_of(m.work("final.img")), before);
}

// Destinations that only a file written where it stands treats as the plain open does.

// A file of an overlay whose upper layer (a 64 KiB tmpfs) has no room for the old file (256 KiB): writing it
// without emptying it first would copy it up whole.
TEST(NewContent, OverlayWithASmallUpperLayer) {
    REQUIRE_ROOT();
    Machine m;
    std::string base = m.rig.path("ov");
    for (const char* d : {"", "/lower", "/upper", "/merged"}) mkdir((base + d).c_str(), 0755);
    write_file(base + "/lower/f", std::string(256 << 10, 'o'));
    tsupport::SmallFs upper(base + "/upper", 64 << 10);
    ASSERT_TRUE(upper.ok());
    mkdir((base + "/upper/data").c_str(), 0755);
    mkdir((base + "/upper/work").c_str(), 0755);
    std::string opts = "lowerdir=" + base + "/lower,upperdir=" + base + "/upper/data,workdir=" + base + "/upper/work";
    ASSERT_EQ(mount("overlay", (base + "/merged").c_str(), "overlay", 0, opts.c_str()), 0) << strerror(errno);
    auto r = m.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "-o", "4", "-l", "16", base + "/merged/f"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(base + "/merged/f"), kConfig.substr(4) + std::string(16 - (kConfig.size() - 4), '\0'));
    umount2((base + "/merged").c_str(), MNT_DETACH);
}

// A file also mounted under another name: both names show the new content, since the file stays the same.
TEST(NewContent, FileBoundUnderAnotherName) {
    REQUIRE_ROOT();
    Machine m;
    write_file(m.work("out.bin"), kOld);
    write_file(m.work("view"), "");
    ino_t before = inode_of(m.work("out.bin"));
    auto r = m.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "-l", "10", "out.bin"},
                   {"--bind", m.work("out.bin") + ":" + m.work("view")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(m.work("out.bin")), kConfig.substr(0, 10));
    EXPECT_EQ(inode_of(m.work("out.bin")), before);
}

// A write drops a file's capabilities, and an unprivileged owner's write its set-user-ID bit, as the kernel
// does for any write.
TEST(NewContent, PrivilegesDroppedAsByAnyWrite) {
    REQUIRE_ROOT();
    Machine m;
    write_file(m.work("out.bin"), kOld, 0755);
    // Version 2 capabilities: effective, CAP_NET_RAW permitted.
    const uint32_t caps[5] = {0x02000001, 1u << 13, 0, 0, 0};
    ASSERT_EQ(setxattr(m.work("out.bin").c_str(), "security.capability", caps, sizeof caps, 0), 0) << strerror(errno);
    auto r = m.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "-l", "10", "out.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(getxattr(m.work("out.bin").c_str(), "security.capability", nullptr, 0), -1);

    Build b;
    mkdir((b.dir / "own").c_str(), 0755);
    write_file(b.dir / "own/f.img", kOld, 0755);
    ASSERT_EQ(chown((b.dir / "own").c_str(), kUser, kUser), 0);
    ASSERT_EQ(chown((b.dir / "own/f.img").c_str(), kUser, kUser), 0);
    ASSERT_EQ(chmod((b.dir / "own/f.img").c_str(), 04755), 0);
    auto br = b.run("own/f.img", kUser);
    EXPECT_EQ(br.status, 0) << br.err;
    struct stat st {};
    ASSERT_EQ(stat((b.dir / "own/f.img").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_size, off_t(kImageLen));
}

// ext2 with 4 KiB blocks, an old file of 32 KiB and 256 blocks free: 1 MiB fits once the old blocks are freed.
TEST(NewContent, ReadThatFitsOnlyOnceTheOldContentIsFreed) {
    REQUIRE_ROOT();
    Machine m;
    tsupport::SmallExt2 fs(m.rig.workdir(), m.rig.path("ext2.img"), 4 << 20, 4096);
    ASSERT_TRUE(fs.ok());
    write_file(m.work("f"), std::string(32 << 10, 'o'));
    ASSERT_TRUE(fs.leave_free(256));
    auto r = m.run({bin("romgate-read"), "-m", "1", "-s", "0x405", "-l", std::to_string(1 << 20), "f"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(m.work("f")) == kLarge);
}

// A memory cgroup of its own with a limit, made below the root of the hierarchy that has the memory
// controller (cgroup v2 where its root offers it, else v1); removed at the end.
class MemoryCgroup {
public:
    explicit MemoryCgroup(uint64_t limit) {
        std::ifstream mounts("/proc/self/mounts");
        std::string v1, v2, source, target, type, opts, rest;
        while (mounts >> source >> target >> type >> opts && std::getline(mounts, rest)) {
            if (type == "cgroup2" && read_file(target + "/cgroup.controllers").find("memory") != std::string::npos)
                v2 = target;
            if (type == "cgroup" && ("," + opts + ",").find(",memory,") != std::string::npos) v1 = target;
        }
        std::string name = "/marrow-test-" + std::to_string(getpid()), limit_file;
        if (!v2.empty()) {
            write_file(v2 + "/cgroup.subtree_control", "+memory");
            dir_ = v2 + name;
            limit_file = "/memory.max";
        } else if (!v1.empty()) {
            dir_ = v1 + name;
            limit_file = "/memory.limit_in_bytes";
        }
        made_ = !dir_.empty() && mkdir(dir_.c_str(), 0755) == 0;
        if (made_) write_file(dir_ + limit_file, std::to_string(limit));
        ok_ = made_ && read_file(dir_ + limit_file) == std::to_string(limit) + "\n";
    }
    ~MemoryCgroup() {
        if (made_) rmdir(dir_.c_str());
    }
    bool ok() const { return ok_; }
    // The command line that runs argv inside the cgroup.
    Args wrap(const Args& argv) const {
        Args out = {"/bin/sh", "-c", "echo $$ > \"$0/cgroup.procs\" && exec \"$@\"", dir_};
        out.insert(out.end(), argv.begin(), argv.end());
        return out;
    }

private:
    std::string dir_;
    bool made_ = false, ok_ = false;
};

// A read of more than half the room of the process's memory cgroup is not held in memory: in a 32 MiB
// cgroup, a 48 MiB section goes into the file as it comes, as with a plain writer there. Held, it would be
// charged to the cgroup and the process killed for want of memory.
TEST(NewContent, ReadLargerThanHalfTheRoomOfItsCgroup) {
    REQUIRE_ROOT();
    const std::string section = pattern(48 << 20, 'K');
    tsupport::TempDir data;
    write_file(data / "big", section);
    Machine m("section 0 0x406 " + (data / "big") + "\n");
    MemoryCgroup cg(32 << 20);
    ASSERT_TRUE(cg.ok()) << "no memory cgroup could be made";
    write_file(m.work("f"), kOld);
    auto r = m.run(cg.wrap({bin("romgate-read"), "-m", "1", "-s", "0x406", "-l", std::to_string(section.size()), "f"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(m.work("f")) == section);
}

// A file in an append-only directory of mode 0333 that the tool cannot read (another user's, and the tool
// without the capabilities that override file permissions): nothing is left beside the file.
TEST(NewContent, AppendOnlyDirectoryThatCannotBeRead) {
    REQUIRE_ROOT();
    Machine m;
    std::string dir = m.work("ao");
    mkdir(dir.c_str(), 0755);
    write_file(dir + "/f", kOld);
    ASSERT_EQ(chown(dir.c_str(), kUser, kUser), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0333), 0);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    ASSERT_EQ(ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
    int append = flags | FS_APPEND_FL;
    ASSERT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &append), 0);
    const std::string no_dac = "-dac_override,-dac_read_search";
    auto r = m.run({"/usr/bin/setpriv", "--bounding-set=" + no_dac, "--inh-caps=" + no_dac, bin("romgate-read"), "-m",
                    "1", "-s", "0x404", "-l", "10", "ao/f"});
    auto names = tsupport::dir_names(dir);
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
    close(fd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names, Args{"f"});
    EXPECT_EQ(read_file(dir + "/f"), kConfig.substr(0, 10));
}

// With fs.protected_regular=1 root does not write into a file another user planted in a sticky
// world-writable directory, as the plain open refuses it.
TEST(NewContent, ProtectedRegularFileInAStickyDirectory) {
    REQUIRE_ROOT();
    const std::string knob = "/proc/sys/fs/protected_regular";
    std::string saved = read_file(knob);
    ASSERT_FALSE(saved.empty());
    Build b;
    std::string dir = b.dir / "pub";
    mkdir(dir.c_str(), 0755);
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    write_file(dir + "/f.img", kOld);
    ASSERT_EQ(chown((dir + "/f.img").c_str(), kUser, kUser), 0);
    write_file(knob, "1\n");
    auto r = b.run("pub/f.img");
    write_file(knob, saved);
    EXPECT_EQ(r.status, 27);
    EXPECT_EQ(r.err, "bootsmith: cannot create image file: pub/f.img 13: [Permission denied] (1053)\n");
    EXPECT_TRUE(read_file(dir + "/f.img") == kOld);
}

// Without unnamed files on the destination's file system, a read killed part-way leaves the destination as
// it was and no other file that could show the new content.
TEST(NewContent, KilledReadWithoutUnnamedFiles) {
    REQUIRE_ROOT();
    Machine m("no-tmpfile\nsignal 9 on W 0xb8 0x57eb\n");
    write_file(m.work("out.bin"), kOld, 0600);
    auto r = m.run({bin("romgate-read"), "-m", "1", "-s", "0x405", "-l", std::to_string(1 << 20), "out.bin"});
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(read_file(m.work("out.bin")), kOld);
    EXPECT_EQ(tsupport::dir_names(m.rig.workdir()), Args{"out.bin"});
}

}  // namespace
