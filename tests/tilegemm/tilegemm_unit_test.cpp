// tilegemm modules in process: task table order, block products against a naive product, header sizes.
#include <cblas.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gemm_clock.h"
#include "gemm_config.h"
#include "gemm_run.h"
#include "matrices.h"
#include "segment_task.h"

namespace {

// Sets only the three dimensions, the three segment sizes and the iteration count. Every other
// gemm_config field keeps its default.
gemm_config config(int64_t m, int64_t n, int64_t k, int64_t r, int64_t s, int64_t t, int64_t iterations = 1) {
    gemm_config c;
    c.m = m, c.n = n, c.k = k, c.r = r, c.s = s, c.t = t, c.iterations = iterations;
    return c;
}

}  // namespace

// With 8x8x8 split into segments of 4 there are 2·2·2 = 8 tasks. The expected list shows that the
// hidden offset changes fastest, then the column offset, then the row offset.
TEST(TilegemmTasks, RowSegmentsOutermostHiddenSegmentsInnermost) {
    const gemm_config c = config(8, 8, 8, 4, 4, 4);
    ASSERT_EQ(task_count(c), 8);
    segment_task* tasks = build_task_table(c, 8);
    ASSERT_NE(tasks, nullptr);
    const segment_task expected[] = {{0, 0, 0}, {0, 0, 4}, {0, 4, 0}, {0, 4, 4},
                                     {4, 0, 0}, {4, 0, 4}, {4, 4, 0}, {4, 4, 4}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(tasks[i].row_offset, expected[i].row_offset) << i;
        EXPECT_EQ(tasks[i].column_offset, expected[i].column_offset) << i;
        EXPECT_EQ(tasks[i].hidden_offset, expected[i].hidden_offset) << i;
    }
    std::free(tasks);

    // This case gives 4096/1024 = 4 row segments, 4096/4096 = 1 column segment and 2048/512 = 4
    // hidden segments, so 16 tasks. Tasks 0–3 stay on row 0 with hidden offsets 0, 512, 1024 and
    // 1536, and task 4 is the first one on row 1024.
    const gemm_config wide = config(4096, 4096, 2048, 1024, 4096, 512);
    ASSERT_EQ(task_count(wide), 16);
    tasks = build_task_table(wide, 16);
    ASSERT_NE(tasks, nullptr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tasks[i].row_offset, 0);
        EXPECT_EQ(tasks[i].hidden_offset, 512 * i);
    }
    EXPECT_EQ(tasks[4].row_offset, 1024);
    EXPECT_EQ(tasks[4].hidden_offset, 0);
    std::free(tasks);
}

TEST(TilegemmRun, SegmentedProductsAddUpToTheWholeProductPerIteration) {
    openblas_set_num_threads(2);
    // The segment sizes differ per axis, so several task counts are covered. For example, 12x8x6
    // with 3, 8 and 2 gives 4·1·3 = 12 tasks, and 8x24x16 with 8, 6 and 16 gives 1·4·1 = 4 tasks.
    const gemm_config cases[] = {
        config(16, 16, 16, 4, 8, 4, 2),
        config(12, 8, 6, 3, 8, 2, 1),
        config(8, 24, 16, 8, 6, 16, 3),
    };
    FILE* sink = std::fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + "x" + std::to_string(c.n) + "x" + std::to_string(c.k));
        ASSERT_EQ(check_config(c, sink), 0);
        const int64_t count = task_count(c);
        segment_task* tasks = build_task_table(c, count);
        ASSERT_NE(tasks, nullptr);
        gemm_matrices mats;
        ASSERT_EQ(allocate_matrices(c, &mats, sink), 0);
        // All three buffers must start on a 4096-byte boundary.
        for (float* p : {mats.a, mats.b, mats.c}) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
        init_matrices(c, mats, sink);
        // Iterations are numbered from 1. Each call adds into C, so after all of them every
        // element is iterations times the single product.
        for (int64_t it = 1; it <= c.iterations; ++it) run_iteration(c, mats, tasks, count, it, 0.0, sink);
        for (int64_t i = 0; i < c.m; ++i)
            for (int64_t j = 0; j < c.n; ++j) {
                int64_t sum = 0;
                // The exact float comparison holds because every sum is a small integer. The
                // largest is about 424k (3 iterations in the third case), well below 2^24. For
                // example, at i=j=0 with k up to 2 the single product is 1 + 4 + 9 = 14.
                for (int64_t k = 0; k < c.k; ++k) sum += (i + k + 1) * (j + 1) * (k + 1);
                ASSERT_EQ(mats.c[i * c.n + j], static_cast<float>(sum * c.iterations)) << i << "," << j;
            }
        release_matrices(&mats);
        std::free(tasks);
    }
    std::fclose(sink);
}

// Parsing only the program name leaves the defaults. One task means the default segments cover the
// whole product.
TEST(TilegemmRun, HeaderOfTheDefaultSizesShowsEightyGigabytes) {
    char* text = nullptr;
    size_t size = 0;
    // open_memstream gathers the header in memory. text and size are only final after fclose.
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    gemm_config c;
    char arg0[] = "tilegemm";
    char* argv[] = {arg0, nullptr};
    parse_arguments(1, argv, &c);
    ASSERT_EQ(check_config(c, out), 0);
    EXPECT_EQ(task_count(c), 1);
    print_header(c, out);
    std::fclose(out);
    // 80.0GB follows from 4-byte floats: A and B are 131072·16384·4 = 8 GiB each, and C is
    // 131072²·4 = 64 GiB.
    EXPECT_EQ(std::string(text, size),
              "\nSGEMM : Performing C[131072][131072] = A[131072][16384] x B[16384][131072]  (80.0GB)\n");
    std::free(text);
}

// clock_reading subtracts the base second and truncates nanoseconds to whole microseconds. So 999
// ns reads as 0, 1999 ns as 1 µs, and 103 s plus 250000999 ns from base 100 reads as 3.25 s.
TEST(TilegemmClock, ReadingsCountWholeMicrosecondsFromTheBaseSecond) {
    const struct {
        int64_t seconds, nanoseconds, base;
        double expected;
    } cases[] = {
        {100, 0, 100, 0.0},
        {100, 999, 100, 0.0},
        {100, 1999, 100, 1e-6},
        {103, 250000999, 100, 3.0 + 250000 * 1e-6},
        {100, 999999999, 100, 999999 * 1e-6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clock_reading(c.seconds, c.nanoseconds, c.base), c.expected)
            << c.seconds << "s " << c.nanoseconds << "ns base " << c.base;
    // Two readings within the same microsecond give an empty interval.
    EXPECT_EQ(clock_reading(7, 5000100, 7) - clock_reading(7, 5000900, 7), 0.0);
}
