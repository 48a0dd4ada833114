/*
 * Exercises the C text helpers from utils_text.h: length checks, substring replacement, removal of
 * marked spans, splitting, truncation with an ellipsis, CRLF-to-LF stream copying, small character
 * helpers, utils_exit and run_last_call. Most tests walk a table of inputs and compare the return
 * code, the produced text, its reported size and whatever the call printed. stdout_of captures the
 * printed text around the call alone. The two wrappers in the anonymous namespace turn C-string
 * and length pairs into one Rewrite result and free the produced buffer, so table cases compare
 * plain strings. Stream cases use tmpfile, /dev/full and fopencookie streams, and the last test
 * forks a helper inside a testbed and kills it once it has shown that it is waiting.
 */
#include "utils_text.h"

#include <gtest/gtest.h>

#include <stdio_ext.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "helpers.h"
#include "proc.h"
#include "utils_log.h"

namespace {

// Outcome of one call through replace or remove_spans: rc is the function's return code, text a
// copy of the produced string (left empty when rc is nonzero), size the out_buffer_size it
// reported, and printed whatever it wrote to stdout during the call.
struct Rewrite {
    int rc;
    std::string text;
    // On success this counts the terminating NUL, so the tables expect want.size() + 1, such as 3
    // for the result "ba".
    uint32_t size;
    std::string printed;
};

// Passes each string with its length as int and captures stdout around the call only; on success
// the returned buffer is copied into text and released with free, so no case keeps it.
Rewrite replace(const std::string& src, const std::string& from, const std::string& to) {
    Rewrite r{};
    char* out = nullptr;
    r.printed = stdout_of([&] {
        r.rc = replace_all_substrings(src.c_str(), int(src.size()), from.c_str(), int(from.size()), to.c_str(),
                                      int(to.size()), &out, &r.size);
    });
    // out is read only when rc is 0; after a failure text stays empty and size keeps whatever the
    // function left, starting from 0 through r{}.
    if (r.rc == 0) {
        r.text = out;
        free(out);
    }
    return r;
}

// Same pattern as replace, for remove_marked_spans with a start and an end marker.
Rewrite remove_spans(const std::string& src, const std::string& start, const std::string& end) {
    Rewrite r{};
    char* out = nullptr;
    r.printed = stdout_of([&] {
        r.rc = remove_marked_spans(src.c_str(), int(src.size()), start.c_str(), int(start.size()), end.c_str(),
                                   int(end.size()), &out, &r.size);
    });
    if (r.rc == 0) {
        r.text = out;
        free(out);
    }
    return r;
}

}  // namespace

// check_string_length returns 0 only when n equals the string's length; a shorter n, a longer n, a
// negative n and a null text each give 1 with their own message ending in two newlines, and the
// empty string with 0 passes.
TEST(CheckStringLength, Table) {
    struct Case {
        const char* text;
        int n;
        int rc;
        std::string printed;
    };
    const Case cases[] = {
        {"abc", 3, 0, ""},
        {"abc", 2, 1, "buffer length is bigger than buffer_length [2]\n\n"},
        {"abc", 4, 1, "buffer string length [3] is less than provided buffer length [4]\n\n"},
        {"abc", -1, 1, "buffer length can not be below 0 [buffer_length = -1]\n\n"},
        {nullptr, 0, 1, "invalid function params. [buffer = (nil)]\n\n"},
        {"", 0, 0, ""},
    };
    for (const auto& c : cases) {
        // Preset to -5 so a path that never assigns rc fails the second check.
        int rc = -5;
        EXPECT_EQ(stdout_of([&] { rc = check_string_length(c.text, c.n); }), c.printed) << c.n;
        EXPECT_EQ(rc, c.rc);
    }
}

// Matches are taken left to right without overlap: in "aaa" the first "aa" becomes "b" and the
// single "a" left over is copied, giving "ba". Results may grow ("aba" to "aabaa") or vanish
// ("%A%%A%" to ""), and percent sequences in any argument come through literally.
TEST(ReplaceAllSubstrings, Table) {
    struct Case {
        std::string src, from, to, want;
    };
    const Case cases[] = {
        {"aaa", "aa", "b", "ba"}, {"aba", "a", "aa", "aabaa"}, {"xyz", "q", "r", "xyz"},
        {"", "a", "b", ""},       {"%A%%A%", "%A%", "", ""},   {"a%s%n b", "b", "%d", "a%s%n %d"},
    };
    for (const auto& c : cases) {
        Rewrite r = replace(c.src, c.from, c.to);
        EXPECT_EQ(r.rc, 0) << c.src;
        EXPECT_EQ(r.text, c.want) << c.src;
        EXPECT_EQ(r.size, c.want.size() + 1);
        EXPECT_EQ(r.printed, "");
    }
}

// A length larger than the string first prints check_string_length's message and then the caller's
// own; a null source or null out_buffer is reported with pointer values, so only the fixed start
// of those messages is compared.
TEST(ReplaceAllSubstrings, BadParameters) {
    char* out = nullptr;
    uint32_t size = 0;
    std::string p = stdout_of([&] { EXPECT_EQ(replace_all_substrings("ab", 3, "a", 1, "b", 1, &out, &size), 1); });
    EXPECT_EQ(p, "buffer string length [2] is less than provided buffer length [3]\n\ninvalid function params.\n\n");
    p = stdout_of([&] { EXPECT_EQ(replace_all_substrings(nullptr, 0, "a", 1, "b", 1, &out, &size), 1); });
    // rfind with position 0 is a starts-with test; the text after 0x is an address that differs
    // between runs.
    EXPECT_EQ(p.rfind("invalid function params. [source_string = (nil), from_string = 0x", 0), 0u) << p;
    p = stdout_of([&] { EXPECT_EQ(replace_all_substrings("a", 1, "a", 1, "b", 1, nullptr, &size), 1); });
    EXPECT_EQ(p.rfind("invalid function params. [out_buffer = (nil), out_buffer_size = 0x", 0), 0u) << p;
    // An empty search string is rejected with rc 1 as well.
    EXPECT_EQ(replace("abc", "", "x").rc, 1);
}

// Each removal runs from the start marker to the end of the line holding the end marker, that
// line's newline included: "x<y>\nz" gives "xz", while in "a<1>b<2>c" everything after "a" sits on
// the marker's line and goes. Spans may cross lines, and a start marker without an end marker
// fails with rc 1 and a message.
TEST(RemoveMarkedSpans, Table) {
    struct Case {
        std::string src, start, end;
        int rc;
        std::string want, printed;
    };
    const Case cases[] = {
        {"x<y>\nz", "<", ">", 0, "xz", ""},
        {"x<y>", "<", ">", 0, "x", ""},
        {"a<1>b<2>c", "<", ">", 0, "a", ""},
        {"a<1>\nb<2>\nc", "<", ">", 0, "abc", ""},
        {"plain", "<", ">", 0, "plain", ""},
        {"x<y", "<", ">", 1, "", "unable to find end string >\n\n"},
        {"%IF 1%\nA\n%ENDIF%", "%IF 1%", "%ENDIF%", 0, "", ""},
    };
    for (const auto& c : cases) {
        Rewrite r = remove_spans(c.src, c.start, c.end);
        EXPECT_EQ(r.rc, c.rc) << c.src;
        EXPECT_EQ(r.printed, c.printed) << c.src;
        // Text and size are compared only on success, since the wrapper leaves them unset after a
        // failure.
        if (c.rc == 0) {
            EXPECT_EQ(r.text, c.want) << c.src;
            EXPECT_EQ(r.size, c.want.size() + 1);
        }
    }
}

// Each case calls split_text twice: with a null array and 0 it only counts pieces, then with an
// array of exactly that size it fills it. A width of -1 sets no limit; a positive width breaks at
// blanks and cuts longer words ("bbbbbbbb" at 5 gives "bbbbb" and "bbb"). Repeated delimiters give
// empty pieces, a trailing one gives none, and with quotes set a quoted run stays whole without
// its quotes.
TEST(SplitText, Table) {
    const char* nl[] = {"\n", nullptr};
    const char* blank[] = {" ", nullptr};
    const char* two[] = {"--", ",", nullptr};
    struct Case {
        std::string text;
        int width;
        const char* const* delims;
        int quotes;
        std::vector<std::string> want;
        std::string printed;
    };
    const Case cases[] = {
        {"a\n\nb", -1, nl, 0, {"a", "", "b"}, ""},
        {"abc\n", -1, nl, 0, {"abc"}, ""},
        {"aaaa bbbbbbbb", 5, nullptr, 0, {"aaaa", "bbbbb", "bbb"}, ""},
        {"aaaaaaaaaa bbb", 5, nullptr, 0, {"aaaaa", "aaaaa", "bbb"}, ""},
        {std::string(200, 'x'), -1, nullptr, 0, {std::string(200, 'x')}, ""},
        {"say \"a b\" c", -1, blank, 1, {"say", "a b", "c"}, ""},
        {"say \"a b c", -1, blank, 1, {"say", "a b c"}, "invalid use in quotes... (no ending double quate)\n\n"},
        {"a--b,c", -1, two, 0, {"a", "b", "c"}, ""},
        {std::string(80, 'L') + "\n", 75, nl, 0, {std::string(75, 'L'), std::string(5, 'L')}, ""},
        {std::string(70, 'L') + " " + std::string(9, 'M') + "\n",
         75,
         nl,
         0,
         {std::string(70, 'L'), std::string(9, 'M')},
         ""},
        {"a\nb", -1, nullptr, 0, {"a\nb"}, ""},
    };
    for (const auto& c : cases) {
        int n = -2;
        std::string p1 = stdout_of([&] { n = split_text(c.text.c_str(), nullptr, 0, c.width, c.delims, c.quotes); });
        // ASSERT because n sizes the array for the second call.
        ASSERT_EQ(n, int(c.want.size())) << c.text;
        EXPECT_EQ(p1, c.printed) << c.text;
        std::vector<char*> arr(n);
        int m = -2;
        std::string p2 = stdout_of([&] { m = split_text(c.text.c_str(), arr.data(), n, c.width, c.delims, c.quotes); });
        ASSERT_EQ(m, n);
        EXPECT_EQ(p2, c.printed);
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(arr[i], c.want[i]) << c.text << " piece " << i;
            // Each piece is a separate allocation that the caller owns and frees.
            free(arr[i]);
        }
    }
}

// With room for 2 pieces the call stops there and returns 2, though the text holds 5. Empty or
// null text, a width of 0 and a non-null array with n 0 each give -1; an empty string in the
// delimiter list is passed over, so "a\nb" still splits at the newline.
TEST(SplitText, LimitsAndBadInput) {
    const char* nl[] = {"\n", nullptr};
    char* arr[2] = {};
    EXPECT_EQ(split_text("1\n2\n3\n4\n5", arr, 2, -1, nl, 0), 2);
    EXPECT_STREQ(arr[0], "1");
    EXPECT_STREQ(arr[1], "2");
    free(arr[0]);
    free(arr[1]);
    EXPECT_EQ(split_text("", nullptr, 0, -1, nl, 0), -1);
    EXPECT_EQ(split_text(nullptr, nullptr, 0, -1, nl, 0), -1);
    EXPECT_EQ(split_text("a b", nullptr, 0, 0, nullptr, 0), -1);
    EXPECT_EQ(split_text("a b", arr, 0, -1, nullptr, 0), -1);
    const char* empty[] = {"", "\n", nullptr};
    EXPECT_EQ(split_text("a\nb", nullptr, 0, -1, empty, 0), 2);
}

// size is the whole destination including the NUL. Text that fits in size - 1 characters is
// copied; longer text keeps size - 4 characters and "..." ("abcdefgh" at 6 gives "ab...").
// Trailing blanks do not count toward fitting: "abc     " trims to 3 characters, so its first 5
// characters "abc  " are copied with no ellipsis. A size below 4 fails with rc 1.
TEST(TruncateWithEllipsis, Table) {
    struct Case {
        std::string src;
        int size;
        int rc;
        std::string want;
    };
    const Case cases[] = {
        {"abcdefgh", 6, 0, "ab..."},
        {"abc     ", 6, 0, "abc  "},
        {"abcde", 6, 0, "abcde"},
        {"", 4, 0, ""},
    };
    for (const auto& c : cases) {
        char dst[16];
        // The Z fill shows any byte written at or past index size.
        memset(dst, 'Z', sizeof dst);
        EXPECT_EQ(truncate_with_ellipsis(dst, c.src.c_str(), c.size), c.rc);
        EXPECT_EQ(std::string(dst), c.want);
        EXPECT_EQ(dst[c.size], 'Z');  // nothing written beyond size
    }
    char dst[8];
    std::string p = stdout_of([&] { EXPECT_EQ(truncate_with_ellipsis(dst, "abc", 3), 1); });
    EXPECT_EQ(p.rfind("wrong input parameters: destination buffer lenght: [3], SUFFIX_LEN: [4], src: [0x", 0), 0u) << p;
    // The pointer value in the message varies, so only its start and final newline are compared.
    EXPECT_EQ(p.back(), '\n');
}

// With size 6 the ellipsis starts at index 6 - 4 = 2, which the log line reports.
TEST(TruncateWithEllipsis, LogsWherePointsGo) {
    LogCapture log;
    char dst[6];
    truncate_with_ellipsis(dst, "abcdefgh", 6);
    EXPECT_TRUE(log.has(") adding ... at 2\n")) << log.text();
}

// Each CR directly followed by LF is dropped and every other byte, lone CRs and bytes of 0x80 and
// above included, is copied; the result counts bytes written, such as 2 for "\r\r\n".
TEST(CopyStreamCrlfToLf, Table) {
    struct Case {
        std::string in, out;
        int count;
    };
    const Case cases[] = {
        {"a\r\nb", "a\nb", 3}, {"a\rb", "a\rb", 3},
        {"\r", "\r", 1},       {"\r\r\n", "\r\n", 2},
        {"", "", 0},           {std::string("x\xff\x80y\r\n", 6), std::string("x\xff\x80y\n", 5), 5},
    };
    for (const auto& c : cases) {
        FILE* in = tmpfile();
        FILE* out = tmpfile();
        fwrite(c.in.data(), 1, c.in.size(), in);
        rewind(in);
        EXPECT_EQ(copy_stream_crlf_to_lf(in, out), c.count);
        fflush(out);
        rewind(out);
        // 64 bytes hold every expected output; the string is then cut to the bytes actually read.
        std::string got(64, '\0');
        got.resize(fread(got.data(), 1, got.size(), out));
        EXPECT_EQ(got, c.out);
        fclose(in);
        fclose(out);
    }
}

// Writes to /dev/full fail with ENOSPC; with the stream unbuffered the first write fails at once
// rather than at fclose, and the copy returns 0.
TEST(CopyStreamCrlfToLf, WriteFailureGivesZero) {
    FILE* in = tmpfile();
    fputs("abc", in);
    rewind(in);
    FILE* out = fopen("/dev/full", "w");
    ASSERT_TRUE(out);
    setvbuf(out, nullptr, _IONBF, 0);
    EXPECT_EQ(copy_stream_crlf_to_lf(in, out), 0);
    fclose(in);
    fclose(out);
}

// A template of 2^32 + 30 bytes: the copy stops where its 32-bit count would overflow and gives 0, as after a
// failed write, with INT32_MAX bytes written. The streams make their bytes and count what they are given.
TEST(CopyStreamCrlfToLf, CountThatWouldOverflowGivesZero) {
    // left counts the bytes the read callback still has to supply, starting at 2^32 + 30.
    struct source {
        uint64_t left;
    } src{(uint64_t(1) << 32) + 30};
    uint64_t written = 0;
    cookie_io_functions_t in_io{};
    // Supplies only 'a' bytes, so no CR LF pair shrinks the output and bytes written equal bytes
    // read; returning 0 once left is used up ends the stream.
    in_io.read = [](void* c, char* buf, size_t n) -> ssize_t {
        auto* s = static_cast<source*>(c);
        size_t k = size_t(std::min<uint64_t>(n, s->left));
        memset(buf, 'a', k);
        s->left -= k;
        return ssize_t(k);
    };
    cookie_io_functions_t out_io{};
    // Adds every byte handed over to the counter and reports all of them written.
    out_io.write = [](void* c, const char*, size_t n) -> ssize_t {
        *static_cast<uint64_t*>(c) += n;
        return ssize_t(n);
    };
    FILE* in = fopencookie(&src, "r", in_io);
    FILE* out = fopencookie(&written, "w", out_io);
    ASSERT_TRUE(in && out);
    // Turning off glibc's per-call stream locking and using 1 MiB full buffers cuts the cost of
    // moving over 4 GiB through the callbacks.
    for (FILE* f : {in, out}) {
        __fsetlocking(f, FSETLOCKING_BYCALLER);
        setvbuf(f, nullptr, _IOFBF, 1 << 20);
    }
    EXPECT_EQ(copy_stream_crlf_to_lf(in, out), 0);
    fclose(in);
    fclose(out);
    // Checked after fclose, since bytes still held in out's buffer reach the write callback only
    // when it is flushed.
    EXPECT_EQ(written, uint64_t(INT32_MAX));
}

// trimmed_length drops trailing spaces but keeps a trailing tab ("a\t" is 2), and gives 0 for
// null; is_blank_char accepts 9 to 13 and 32 only, not 0xA0.
TEST(SmallTextHelpers, Table) {
    EXPECT_EQ(trimmed_length("ab  "), 2);
    EXPECT_EQ(trimmed_length("   "), 0);
    EXPECT_EQ(trimmed_length(nullptr), 0);
    EXPECT_EQ(trimmed_length("a\t"), 2);
    for (int c : {9, 10, 11, 12, 13, 32}) EXPECT_EQ(is_blank_char(c), 1) << c;
    for (int c : {0, 8, 14, int('a'), 0xA0}) EXPECT_EQ(is_blank_char(c), 0) << c;

    char t1[] = "a-b--c-";
    remove_char(t1, '-');
    EXPECT_STREQ(t1, "abc");
    char t2[] = "a.b.c";
    replace_char(t2, '.', '/');
    EXPECT_STREQ(t2, "a/b/c");
    // str_to_upper changes only a to z; digits and the byte 0xE9 stay as they are.
    char t3[] = "abZ9\xe9z";
    str_to_upper(t3);
    EXPECT_STREQ(t3, "ABZ9\xe9Z");
    // Both helpers accept a null string.
    remove_char(nullptr, 'a');
    replace_char(nullptr, 'a', 'b');

    // skip_leading_blanks returns a pointer into its argument past spaces, tabs and newlines;
    // all-blank text gives the empty tail and null gives null.
    EXPECT_STREQ(skip_leading_blanks(" \t\n x "), "x ");
    EXPECT_STREQ(skip_leading_blanks("   "), "");
    EXPECT_EQ(skip_leading_blanks(nullptr), nullptr);

    // copy_bounded writes n bytes here: at most n - 1 characters, then NULs, so "abcdefg" with 4
    // leaves "abc\0" and a null source leaves four NULs; d[4] is never touched.
    char d[5];
    memset(d, 'Z', sizeof d);
    copy_bounded(d, "abcdefg", 4);
    EXPECT_EQ(std::string(d, 5), std::string("abc\0Z", 5));
    copy_bounded(d, nullptr, 4);
    EXPECT_EQ(std::string(d, 5), std::string("\0\0\0\0Z", 5));

    // calloc leaves arr[1] null, so free_string_array meets a gap in the array; a null array is
    // passed as well.
    char** arr = static_cast<char**>(calloc(3, sizeof(char*)));
    arr[0] = strdup("a");
    arr[2] = strdup("c");
    free_string_array(arr, 3);
    free_string_array(nullptr, 3);
}

// EXPECT_EXIT runs the call in a child process and checks for exit code 7.
TEST(UtilsExit, EndsWithCode) { EXPECT_EXIT(utils_exit(7), testing::ExitedWithCode(7), ""); }

TEST(RunLastCall, RunsTheFixedScriptThroughTheShellAndWaits) {
    // In the testbed a fixture directory stands for /etc/init.d; its last_call has no "#!" line, so only a
    // shell runs it. It records how it was started; run_last_call then waits until it is ended.
    REQUIRE_ROOT();
    tsupport::TempDir d;
    // The script writes ran.tmp and then renames it, so the polling loop below never sees a partly
    // written ran.
    tsupport::write_file(d / "last_call",
                         "echo \"$0 $*\" > /etc/init.d/ran.tmp && mv /etc/init.d/ran.tmp /etc/init.d/ran\n", 0755);
    // testbed binds the fixture directory over /etc/init.d and then runs last_call_probe inside
    // it.
    std::vector<std::string> args = {tsupport::bin("testbed"), "--bind", d.path() + ":/etc/init.d", "--",
                                     tsupport::bin("last_call_probe")};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        // _exit rather than exit, so a failed exec in the child runs none of the parent's atexit
        // handlers or stdio flushes.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Polls up to 1000 times at 10 ms, about 10 s in all, for the script's result file.
    for (int i = 0; i < 1000 && !tsupport::exists(d / "ran"); i++) usleep(10000);
    // An extra 50 ms gives the child time to return had it not been waiting.
    usleep(50000);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);  // still waiting after the script ended
    // The probe does not end on its own here; a status showing SIGKILL confirms it had not exited
    // before the kill.
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // $0 is the script path and $* the single argument it was started with.
    EXPECT_EQ(tsupport::read_file(d / "ran"), "/etc/init.d/last_call dont_kill_ctr_alt_del\n");
}
