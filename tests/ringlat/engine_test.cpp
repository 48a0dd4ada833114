// The turn protocol and the barrier complete on rings of 2 to 8 boards, with loads and streams.
#include <gtest/gtest.h>
#include <sched.h>

#include "fixture.hpp"
#include "report.hpp"
#include "ring.hpp"

TEST(RinglatEngine, TurnProtocolCompletes) {
    struct Case {
        int boards, load, streams;
    } cases[] = {{2, 1, 1}, {3, 1, 2}, {4, 2, 4}, {5, 1, 3}, {8, 1, 1}, {8, 1, 8}};
    build_permutation_table();
    std::vector<int> cpus = ringlat_fixture::allowed_cpus();
    ASSERT_FALSE(cpus.empty());
    for (const Case& c : cases) {
        // Boards share the CPUs there are; every slot of a row names a real CPU.
        int cpb = c.load;
        std::vector<int> cpu_map;
        for (int k = 0; k < c.boards * cpb; ++k) cpu_map.push_back(cpus[size_t(k) % cpus.size()]);
        ring_config cfg;
        cfg.pl = placement{&cpu_map, cpb, 0};
        cfg.boards = c.boards;
        cfg.load_stress = c.load;
        cfg.num_streams = c.streams;
        cfg.permutable = permutable;
        cfg.cpu_period = 1.0 / get_cpu_mhz();
        chain_t* chains = alloc_chains(c.load);
        ASSERT_NE(chains, nullptr);
        phase_times t;
        test_once(cfg, chains, t);
        EXPECT_GT(t.end_time, t.start_time);
        EXPECT_GT(t.c_start_time, 0.0);
        for (int ch = 0; ch < c.load; ++ch) {
            for (int b = 0; b < c.boards; ++b) {
                const results_t& r = chains[ch].times[b];
                long taken = 0;
                for (uint64_t v : r.raw) taken += v != 0;
                EXPECT_EQ(taken, DSRAM_SAMPLES) << c.boards << " boards, chain " << ch << ", board " << b;
                for (uint64_t v : chains[ch].c_times[b].c_raw) EXPECT_NE(v, 0u);
                EXPECT_EQ(r.to, cpb * b + cpb - 1 - ch);
                EXPECT_EQ(r.from, b == 0 ? (c.boards - 1) * cpb + r.to : r.to - cpb);
            }
            // Every stream went around: each board handed each of its turns on.
            int turns = 0;
            for (int s = 0; s < c.streams; ++s) turns += chains[ch].streams[s].turn_counter.load();
            int seeded = 0;
            for (int s = 0; s < c.streams; ++s) seeded += c.streams - s;  // counters after seeding
            EXPECT_EQ(turns - seeded, c.boards * PASSES) << c.boards << " boards";
        }
    }
}
