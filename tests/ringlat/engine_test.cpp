// The turn protocol and the barrier complete on rings of 2 to 8 boards, with loads and streams.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include "fixture.h"
#include "output_capture.h"
#include "report.h"
#include "ring.h"

// Each case builds a ring of boards with load CPUs per board, runs test_once once, and checks
// three things: every sample slot was filled, each chain's CPU pairing, and the final total of the
// turn counters.
TEST(RinglatEngine, TurnProtocolCompletes) {
    struct Case {
        int boards, load, streams;
    } cases[] = {{2, 1, 1}, {3, 1, 2}, {4, 2, 4}, {5, 1, 3}, {8, 1, 1}, {8, 1, 8}};
    // Fills the permutable table that cfg.permutable takes below, so it has to run before the
    // first test_once.
    build_permutation_table();
    std::vector<int> cpus = ringlat_fixture::allowed_cpus();
    ASSERT_FALSE(cpus.empty());
    for (const Case& c : cases) {
        // Boards share the CPUs there are; every slot of a row names a real CPU.
        int cpb = c.load;
        std::vector<int> cpu_map;
        // The map wraps around the allowed CPUs. With three allowed CPUs and eight boards of one
        // CPU, slot 3 names cpus[0] again, so boards may share a CPU.
        for (int k = 0; k < c.boards * cpb; ++k) cpu_map.push_back(cpus[size_t(k) % cpus.size()]);
        ring_config cfg;
        cfg.pl = placement{&cpu_map, cpb, 0};
        cfg.boards = c.boards;
        cfg.load_stress = c.load;
        cfg.num_streams = c.streams;
        cfg.permutable = permutable;
        // Gives microseconds per tick from the clock rate in MHz. For example, a 2000 MHz counter
        // gives 0.0005 us per tick.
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
                // A sample still at zero is a slot the worker never filled, so the nonzero count
                // must reach DSRAM_SAMPLES.
                for (uint64_t v : r.raw) taken += v != 0;
                EXPECT_EQ(taken, DSRAM_SAMPLES) << c.boards << " boards, chain " << ch << ", board " << b;
                for (uint64_t v : chains[ch].c_times[b].c_raw) EXPECT_NE(v, 0u);
                // to and from are indexes into cpu_map, and chain ch takes slots from the top of
                // each board downward. With two CPUs per board, chain 0 on board 1 records to =
                // 2*1 + 2 - 1 - 0 = 3, and chain 1 records 2.
                EXPECT_EQ(r.to, cpb * b + cpb - 1 - ch);
                // from is the same slot on the previous board, and board 0 wraps to the last
                // board. With three boards of two CPUs, chain 0 on board 0 has to = 1 and from =
                // (3 - 1)*2 + 1 = 5.
                EXPECT_EQ(r.from, b == 0 ? (c.boards - 1) * cpb + r.to : r.to - cpb);
            }
            // Every stream went around: each board handed each of its turns on.
            int turns = 0;
            for (int s = 0; s < c.streams; ++s) turns += chains[ch].streams[s].turn_counter.load();
            int seeded = 0;
            // Stream s starts at streams - s. With three streams that gives 3 + 2 + 1 = 6, so with
            // five boards the counters must total 6 + 5*PASSES.
            for (int s = 0; s < c.streams; ++s) seeded += c.streams - s;  // counters after seeding
            EXPECT_EQ(turns - seeded, c.boards * PASSES) << c.boards << " boards";
        }
    }
}

TEST(RinglatStall, LooksAtTheCounterRarelyAndGivesUpAtTheFifthReport) {
    uint64_t clock = 0, tick = 9000000;
    // Each read advances the fake clock by tick and returns the new value, so clock stays zero
    // until stall_poll first reads it.
    auto now = [&] { return clock += tick; };
    stall_watch fresh{0};
    for (long k = 0; k < STALL_POLLS; ++k) ASSERT_EQ(stall_poll(fresh, now, 1.0), STALL_WAIT);
    EXPECT_EQ(clock, 0u);  // not read before the poll after the ten millionth
    // That first read sees 9,000,000 ticks at 1 us each, which is 9 s. This is above the 8 s mark,
    // so it is reported.
    EXPECT_EQ(stall_poll(fresh, now, 1.0), STALL_REPORT);
    const stall_step W = STALL_WAIT, R = STALL_REPORT, G = STALL_GIVE_UP;
    struct Case {
        uint64_t tick;  // counter ticks between two looks
        double period;  // microseconds per tick
        std::vector<stall_step> looks;
    } cases[] = {
        {9000000, 1.0, {R, R, R, R, G}},
        {8000000, 1.0, {W, R, W, R, W, R, W, R, W, G}},  // exactly 8 s is not yet a stall
        {4000001, 2.0, {R, R, R, R, G}},
    };
    for (const Case& c : cases) {
        clock = 0;
        tick = c.tick;
        stall_watch w{0};
        std::vector<stall_step> got;
        for (size_t k = 0; k < c.looks.size(); ++k) {
            // Raising idle_count to STALL_POLLS makes every call the one that reads the clock,
            // which skips the ten million cheap polls.
            w.idle_count = STALL_POLLS;
            got.push_back(stall_poll(w, now, c.period));
        }
        EXPECT_EQ(got, c.looks) << c.tick;
    }
}

// Two reports are written through one FILE pointer. Standard error gets the two lines twice, and
// the debug file gets lines plus tables twice, so the second call writes on after the first.
TEST(RinglatStall, ReportNamesTheBoardWhoseTurnItIs) {
    tsupport::TempDir d;
    std::string cwd = std::filesystem::current_path();
    // The debug file is created in the working directory, so the test works inside a temporary
    // directory and restores the old one at the end.
    std::filesystem::current_path(d.path());
    std::vector<int> cpu_map{10, 11, 12, 13, 14, 15};
    ring_config cfg;
    cfg.pl = placement{&cpu_map, 2, 0};
    cfg.boards = 3;
    cfg.num_streams = 2;
    chain_t* chain = alloc_chains(1);
    chain->number = 1;
    chain->cpu = 1;
    chain->streams = static_cast<page_stream_t*>(alloc_pages(2 * sizeof(page_stream_t)));
    chain->streams[0].turn_counter = 5;  // board 2's turn
    chain->streams[1].turn_counter = 7;
    // Only entries 3 to 5 are filled, and the report is handed &table[3], while each row's allargs
    // points at table[0].
    const size_t table_bytes = 6 * sizeof(thread_data_t);
    thread_data_t* table = static_cast<thread_data_t*>(alloc_pages(table_bytes));
    ASSERT_TRUE(chain->streams && table);
    std::string tables;
    for (int j = 0; j < 3; ++j) {
        thread_data_t& r = table[3 + j];
        r.allargs = table;
        r.chain = chain;
        r.cfg = &cfg;
        r.board = j;
        r.status = 10 + j;
        r.stream_no = j % 2;
        r.sample_no = 4 + j;
        // Each thread's block holds its board, status and sample number, followed by one row of
        // its stream choices and one of its counters, each with PASSES tab-separated values.
        tables += "\n-> " + std::to_string(j) + " (1" + std::to_string(j) + " :   " + std::to_string(4 + j) + ")\n--->";
        for (int k = 0; k < PASSES; ++k) {
            r.dbg_stream[k] = k % 2;
            tables += "\t" + std::to_string(k % 2);
        }
        tables += "\n--->";
        for (int k = 0; k < PASSES; ++k) {
            r.dbg_counter[k] = 100 * j + k;
            tables += "\t" + std::to_string(100 * j + k);
        }
    }
    // The closing row lists each stream's turn counter, here 5 and 7.
    tables += "\n===>\t5\t7\n\n";
    std::string pid = std::to_string(getpid());
    // The second line names board 2 and its status 12, which is 10 + 2 as the loop set it for
    // table[5].
    std::string lines = "P" + pid +
                        " (cpu 11) thread 0 waiting for stream 0 (at 2) ->4\n"
                        "====>>> 2 is now at 12 on stream 0\n";
    // It starts null, and after the calls it must hold the open debug file, which the test closes
    // itself.
    FILE* file = nullptr;
    EXPECT_EQ(tsupport::stderr_of([&] {
                  dsram_stall_report(&table[3], 0, 4, file);
                  dsram_stall_report(&table[3], 0, 4, file);
              }),
              lines + lines);
    ASSERT_NE(file, nullptr);
    fclose(file);
    EXPECT_EQ(tsupport::read_file(d.path() + "/dbg" + pid + "-1-0.txt"), lines + tables + lines + tables);
    std::filesystem::current_path(cwd);
    // The blocks came from alloc_pages and are returned through free_pages with the same byte
    // counts they were allocated with.
    free_pages(table, table_bytes);
    free_pages(chain->streams, 2 * sizeof(page_stream_t));
    free_pages(chain, sizeof(chain_t));
}
