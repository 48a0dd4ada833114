/*
 * Checks the text helpers of utils_digest: an MD5 digest returned as an allocated hex string, a
 * five-digit sum written into a caller's buffer, file-name encoding into a buffer shared between
 * calls, IPv4 to hex, hex dumps to the log, month names and numbers, and path splitting. Refusals
 * are checked by the exact text printed to standard output, captured with stdout_of. Log lines are
 * checked through LogCapture.
 */
#include "utils_digest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "helpers.h"

namespace {

// A size of 33 is 32 hex digits plus the terminating NUL. The helper frees the digest itself. A
// null digest turns into an empty string, so a failure shows up as a mismatch instead of a crash.
std::string md5(const std::string& text) {
    char* d = nullptr;
    int size = -1;
    EXPECT_EQ(md5sum_buffer(text.c_str(), int(text.size()), &d, &size), 0);
    EXPECT_EQ(size, 33);
    std::string s = d ? d : "";
    free(d);
    return s;
}

}  // namespace

TEST(Md5, Rfc1321SuiteAndPaddingBoundaries) {
    struct Case {
        std::string text, digest;
    };
    // The repeated-x lengths straddle MD5 padding. 55 bytes plus the 0x80 marker and the 8 length
    // bytes exactly fill one 64-byte block, while 56 bytes spill into a second block.
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
        {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
        {std::string(63, 'x'), "7dc2ca208106a2f703567bdff99d8981"},
        {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
        {std::string(65, 'x'), "1bc932052302d074bdec39795fe00cf6"},
        {std::string(120, 'x'), "fb98667f98096de92620b64f46e1c5b5"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5(c.text), c.digest) << c.text.size();
}

TEST(Md5, RefusesBadArguments) {
    // d and size start with non-empty values so the test can see that a refusal resets them to
    // nullptr and 0. "ab\0c" is passed with length 4 but has a string length of 2, which is
    // refused.
    char* d = reinterpret_cast<char*>(1);
    int size = 5;
    std::string p = stdout_of([&] { EXPECT_EQ(md5sum_buffer("ab\0c", 4, &d, &size), 1); });
    EXPECT_EQ(p, "buffer string length [2] is less than provided buffer length [4]\n\ninvalid function params.\n\n");
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(size, 0);
    p = stdout_of([&] { EXPECT_EQ(md5sum_buffer(nullptr, 0, &d, &size), 1); });
    // Only the start of the message is compared, because the rest carries a pointer value that
    // changes from run to run.
    EXPECT_EQ(p.rfind("invalid function params. [text = (nil), buffer = 0x", 0), 0u) << p;
}

// size is the output buffer size. A five-digit result plus NUL needs 6 bytes, so 5 is refused.
TEST(BsdSum, Table) {
    struct Case {
        std::string text;
        int size;
        int rc;
        std::string out;
        std::string printed;
    };
    const Case cases[] = {
        {"abc", 6, 0, "08288", ""},
        {"hello world", 20, 0, "03762", ""},
        {"", 6, 0, "00010", ""},
        {"\xff\x80", 6, 0, "49289", ""},
        {"abc", 5, 1, "", "insufficient buffer size [buffer_size [5] < 5]\n\n"},
    };
    for (const auto& c : cases) {
        char buf[32];
        memset(buf, 'Z', sizeof buf);
        int rc = -1;
        EXPECT_EQ(stdout_of([&] { rc = sum_checksum_text(c.text.c_str(), int(c.text.size()), buf, c.size); }),
                  c.printed);
        EXPECT_EQ(rc, c.rc);
        if (rc == 0) {
            EXPECT_EQ(std::string(buf), c.out);
            // The 'Z' fill just past the given size proves nothing was written beyond it.
            EXPECT_EQ(buf[c.size], 'Z');
        }
    }
    char buf[8];
    // The length 3 is longer than the string length of "ab", so the text is refused.
    EXPECT_EQ(stdout_of([&] { sum_checksum_text("ab", 3, buf, 8); }),
              "buffer string length [2] is less than provided buffer length [3]\n\ninvalid input text.\n\n");
}

TEST(BsdSum, FileNameCodeSharesOneBuffer) {
    LogCapture log;
    // Every call returns the same static buffer, so a later call overwrites the earlier result. A
    // caller must copy the text before calling again.
    const char* a = myexit_encode_file_name("abc");
    EXPECT_STREQ(a, "08288");
    const char* b = myexit_encode_file_name("hello world");
    EXPECT_EQ(a, b);
    EXPECT_STREQ(b, "03762");
    EXPECT_TRUE(log.has("myexit_encode_file_name: abc->08288\n"));
}

TEST(IpToHexip, Table) {
    LogCapture log;
    struct Case {
        const char* ip;
        const char* hex;
    };
    const Case cases[] = {
        {"10.0.0.1", "0A000001"},  {"192.168.1.2", "C0A80102"}, {"255.255.255.255", "FFFFFFFF"},
        {"1.2.3.256", "01020400"}, {"1.2.4.0", "01020400"},
    };
    for (const auto& c : cases) {
        // The buffer holds 8 hex digits plus a NUL.
        char out[9];
        ip_to_hexip(c.ip, out);
        EXPECT_STREQ(out, c.hex) << c.ip;
    }
    EXPECT_TRUE(log.has(std::string("IP=192.168.1.2 HEXIP=C0A80102\n")));
}

TEST(HexDump, Rows) {
    LogCapture log;
    log_stamp_enabled = 1;
    std::string data = "ABCDEFGHIJKLMNOP\x01\x80 qr";
    // Rows hold 16 bytes, each shown as "xx ", followed by the characters, with non-printable
    // bytes shown as '.'. The short second row has 4 bytes taking 12 columns, so 12 missing bytes
    // × 3 = 36 spaces keep its text column aligned.
    hex_dump_to_log(data.data(), 20);
    std::string got = log.text();
    std::string row1 = "41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP\n";
    std::string row2 = "01 80 20 71 " + std::string(36, ' ') + " .. q\n";
    EXPECT_NE(got.find(" :\n" + row1 + row2), std::string::npos) << got;
    EXPECT_EQ(got.rfind("printing 20 bytes in location 0x", 0), 0u) << got;

    LogCapture log2;
    // Exactly 16 bytes give one full row and no trailing partial row.
    hex_dump_to_log(data.data(), 16);
    EXPECT_EQ(log2.text().substr(log2.text().find(" :\n") + 3), row1);
    LogCapture log3;
    hex_dump_to_log(nullptr, 4);
    EXPECT_EQ(log3.text(), "printing 4 bytes in location (nil) :\nnothing to print.\n");
}

TEST(Months, NamesAndNumbers) {
    // The second argument picks capitalised output. A number outside 1–12 prints a message and
    // returns "N/A".
    EXPECT_STREQ(month_name(3, 0), "mar");
    EXPECT_STREQ(month_name(3, 1), "Mar");
    EXPECT_STREQ(month_name(12, 1), "Dec");
    std::string p = stdout_of([] { EXPECT_STREQ(month_name(13, 0), "N/A"); });
    EXPECT_EQ(p, "unknown month 13\n");
    struct Case {
        const char* name;
        int rc;
        int month;
    };
    // Only three-letter names match, in any case. On refusal the month is left untouched, so it
    // stays -1.
    const Case cases[] = {{"MAR", 0, 3}, {"Mar", 0, 3}, {"jan", 0, 1}, {"dEc", 0, 12}, {"March", 1, -1}, {"", 1, -1}};
    for (const auto& c : cases) {
        int m = -1;
        EXPECT_EQ(month_number(c.name, &m), c.rc) << c.name;
        EXPECT_EQ(m, c.month) << c.name;
    }
    std::string big(300, 'j');
    int m = -1;
    EXPECT_EQ(month_number(big.c_str(), &m), 1);
    p = stdout_of([] { EXPECT_EQ(month_number(nullptr, nullptr), 1); });
    EXPECT_EQ(p, "invalid function params. [str = (nil), month = (nil)]\n\n");
}

TEST(SplitPathToFolders, Table) {
    struct Case {
        std::string path;
        std::vector<std::string> want;
    };
    // Splitting is on '/'. A leading slash gives an empty first folder and a doubled slash an
    // empty middle one, but a trailing slash adds no entry.
    const Case cases[] = {
        {"/usr/lib", {"", "usr", "lib"}},
        {"a//b/", {"a", "", "b"}},
        {"name", {"name"}},
    };
    for (const auto& c : cases) {
        int count = -1, status = -1;
        char** f = split_path_to_folders(c.path.c_str(), int(c.path.size()), &count, &status);
        ASSERT_TRUE(f) << c.path;
        EXPECT_EQ(status, 0);
        ASSERT_EQ(count, int(c.want.size())) << c.path;
        for (int i = 0; i < count; i++) EXPECT_EQ(f[i], c.want[i]) << c.path;
        // The caller frees each folder string and then the array.
        for (int i = 0; i < count; i++) free(f[i]);
        free(f);
    }
    int count = -1, status = -1;
    // A length shorter than the text is refused. An empty path with length 0 also gives nullptr
    // and status 1.
    std::string p = stdout_of([&] { EXPECT_EQ(split_path_to_folders("ab", 1, &count, &status), nullptr); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(p, "buffer length is bigger than buffer_length [1]\n\ninvalid function params.\n\n");
    EXPECT_EQ(split_path_to_folders("", 0, &count, &status), nullptr);
    EXPECT_EQ(status, 1);
}
