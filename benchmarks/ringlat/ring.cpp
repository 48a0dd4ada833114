/*
 * Runs one measurement of a ring of boards in two phases, each on freshly created, pinned workers:
 * one worker per chain and board, kept as entry c × boards + b of a shared table. test_once builds
 * that table, the chains' streams and the page-sized result records. run_phase then starts the
 * workers, holds them at a shared start gate and joins them. Inside a phase, each stream's
 * turn_counter passes from board to board, and its value modulo boards names the board that holds
 * the turn. Before each timed pass, board_sync_barrier lines up all chains of a board. On leaving,
 * each worker copies its record into its chain's times or c_times.
 */
#include "ring.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "full_io.h"

namespace {

// One barrier block per board, shared by that board's chains. clear_bsync resets it before each
// phase, because the finish marks (3) left by the last phase would otherwise let followers return
// at once.
board_sync_t bsync[MAX_BOARDS];

// Sits alone on its own page, so spinning on it shares no cache line with other data. The value 1
// lets workers report at the gate and 2 opens it. It stays 2 between phases, and start_gate's
// first wait, which looks for exactly 1, holds new workers anyway.
struct alignas(PAGE_SIZE) gate_word {
    std::atomic<int> v;
};
gate_word all_threads_started;

// The x86 pause hint, used inside the busy waits here.
inline void spin_pause() { __builtin_ia32_pause(); }

void clear_bsync() {
    for (board_sync_t& b : bsync) {
        b.action.store(0, std::memory_order_relaxed);
        for (auto& s : b.status) s.store(0, std::memory_order_relaxed);
    }
}

// Seeds this board's stream (with first writes to its pages when touch) and returns the first stream.
int seed_stream(thread_data_t* arg, bool touch) {
    int S = arg->cfg->num_streams, b = arg->board;
    // A board numbered at or past the stream count seeds nothing and starts on stream 0.
    if (b >= S) return 0;
    page_stream_t& st = arg->chain->streams[S - b - 1];
    // One volatile byte store per page makes this thread the first writer of each page, before any
    // timing.
    if (touch)
        for (page& pg : st.data) *static_cast<volatile unsigned char*>(pg.b) = 0;
    // Board b sets stream S − b − 1 to b + 1. With S = boards = 2, board 0 sets stream 1 to 1 and
    // starts on stream 0; board 1 sets stream 0 to 2 and starts on stream 1. Each counter modulo 2
    // then names the board starting on it.
    st.turn_counter.store(b + 1, std::memory_order_release);
    // Writes back and evicts the counter's cache line after the fence.
    clflush(&st.turn_counter);
    return (S - b) % S;
}

// Yields the CPU while run_phase is still creating workers, then reports ST_AT_GATE. It then spins
// until run_phase stores 2, so all workers leave together.
void start_gate(thread_data_t* arg) {
    while (all_threads_started.v.load(std::memory_order_acquire) != 1) sched_yield();
    arg->status.store(ST_AT_GATE, std::memory_order_release);
    clflush(&arg->status);
    while (all_threads_started.v.load(std::memory_order_acquire) != 2) spin_pause();
}

// Passes the turn to the next board by adding one to the counter. A plain load and store is used;
// during the passes only the board holding the turn writes the counter.
void hand_on(page_stream_t& st) {
    st.turn_counter.store(st.turn_counter.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    clflush(&st.turn_counter);
}

// Bytes of a worker's records in each phase: the DSRAM sample buffer and results, the CPT results.
constexpr size_t SAMPLE_BYTES = sizeof(uint64_t) * STREAM_PAGES;
// The sample buffer plus the result record. The static_assert keeps this a page multiple, so every
// worker's slice of the shared mapping starts on its own page.
constexpr size_t DSRAM_RECORDS = SAMPLE_BYTES + sizeof(results_t);
constexpr size_t CPT_RECORDS = sizeof(c_results_t);
static_assert(SAMPLE_BYTES % PAGE_SIZE == 0 && DSRAM_RECORDS % PAGE_SIZE == 0 && CPT_RECORDS % PAGE_SIZE == 0);

// Writes zeros over memory, so that its pages are faulted in now and not inside a timed phase.
void zero_pages(void* p, size_t bytes) { memset(p, 0, bytes); }

}  // namespace

void dsram_stall_report(thread_data_t* arg, int stream, int pass, FILE*& file) {
    const ring_config& cfg = *arg->cfg;
    chain_t* ch = arg->chain;
    int boards = cfg.boards;
    // The debug file is opened at the first report and kept in file across later reports. If the
    // open fails, file stays null and only standard error gets the lines.
    if (!file) {
        char name[64];
        snprintf(name, sizeof name, "dbg%d-%d-%d.txt", int(getpid()), ch->number, arg->board);
        int fd = above_std(open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd >= 0 && !(file = fdopen(fd, "w"))) close(fd);
    }
    // The board whose turn it is; its progress markers make up the second line.
    int q = ch->streams[stream].turn_counter.load(std::memory_order_acquire) % boards;
    // This chain's records, boards 0 to boards − 1.
    thread_data_t* row = arg->allargs + size_t(ch->number) * size_t(boards);
    char l1[160], l2[160];
    snprintf(l1, sizeof l1, "P%d (cpu %d) thread %d waiting for stream %d (at %d) ->%d\n", int(getpid()),
             (*cfg.pl.cpu_map)[size_t(ch->cpu)], arg->board, stream, q, pass);
    snprintf(l2, sizeof l2, "====>>> %d is now at %d on stream %d\n", q, row[q].status.load(std::memory_order_relaxed),
             row[q].stream_no.load(std::memory_order_relaxed));
    fputs(l1, stderr);
    fputs(l2, stderr);
    if (!file) return;
    fputs(l1, file);
    fputs(l2, file);
    // Next come each board's status, pass number, and the stream and counter it noted before each
    // pass. Every stream's counter closes the report.
    for (int j = 0; j < boards; ++j) {
        const thread_data_t& r = row[j];
        fprintf(file, "\n-> %d (%2d : %3d)\n--->", r.board, r.status.load(std::memory_order_relaxed),
                r.sample_no.load(std::memory_order_relaxed));
        for (const auto& v : r.dbg_stream) fprintf(file, "\t%d", v.load(std::memory_order_relaxed));
        fputs("\n--->", file);
        for (const auto& v : r.dbg_counter) fprintf(file, "\t%d", v.load(std::memory_order_relaxed));
    }
    fputs("\n===>", file);
    for (int s = 0; s < cfg.num_streams; ++s)
        fprintf(file, "\t%d", ch->streams[s].turn_counter.load(std::memory_order_relaxed));
    fputs("\n\n", file);
    fflush(file);
}

namespace {

// Waits for this board's turn on the stream; 0 when it came, -1 when the thread gives up.
int wait_turn(thread_data_t* arg, int stream, int pass, bool dsram, FILE*& file) {
    const ring_config& cfg = *arg->cfg;
    page_stream_t& st = arg->chain->streams[stream];
    // The watch starts from the tick count read now. stall_poll asks for a report after more than
    // STALL_MICROSECONDS without the turn and gives up at the fifth report. That fifth report is
    // still written before -1 is returned.
    stall_watch watch{read_tsc()};
    while (st.turn_counter.load(std::memory_order_acquire) % cfg.boards != arg->board) {
        spin_pause();
        stall_step step = stall_poll(watch, read_tsc, cfg.cpu_period);
        if (step == STALL_WAIT) continue;
        if (dsram) {
            dsram_stall_report(arg, stream, pass, file);
        } else {
            fprintf(stderr, "P%d (cpu %d) thread %d waiting for CPT stream %d (at %d) ->%d\n", int(getpid()),
                    (*cfg.pl.cpu_map)[size_t(arg->chain->cpu)], arg->board, stream,
                    st.turn_counter.load(std::memory_order_acquire) % cfg.boards, pass);
        }
        if (step == STALL_GIVE_UP) return -1;
    }
    return 0;
}

void* thread_dsram_routine(void* p) {
    thread_data_t* arg = static_cast<thread_data_t*>(p);
    const ring_config& cfg = *arg->cfg;
    chain_t* ch = arg->chain;
    int b = arg->board, S = cfg.num_streams, cpb = cfg.pl.cpus_per_board;
    // Pinning comes first, so every later first write happens on the worker's own CPU.
    int index = pin_thread_to_cpu(cfg.pl, ch->cpu, b);
    uint64_t* samples = arg->samples;
    results_t* res = arg->res;
    // First written here, once pinned: the records' pages lie on the worker's own board.
    zero_pages(samples, SAMPLE_BYTES);
    zero_pages(res, sizeof(results_t));
    res->to = index;
    // from is the same index one board back, with board 0 wrapping to the last board. With boards
    // = 4 and cpb = 8, index 3 gives 27 and index 19 gives 11.
    res->from = b == 0 ? (cfg.boards - 1) * cpb + index : index - cpb;
    int stream = seed_stream(arg, true);
    start_gate(arg);
    arg->stream_no.store(stream, std::memory_order_relaxed);
    FILE* file = nullptr;
    for (int pass = 0; pass < PASSES; ++pass) {
        page_stream_t& st = ch->streams[stream];
        // The status, pass and counter markers set around the wait are what dsram_stall_report
        // prints.
        arg->status.store(ST_WAIT_TURN, std::memory_order_relaxed);
        arg->sample_no.store(pass, std::memory_order_relaxed);
        arg->dbg_stream[pass].store(stream, std::memory_order_relaxed);
        arg->dbg_counter[pass].store(st.turn_counter.load(std::memory_order_relaxed), std::memory_order_relaxed);
        // Giving up ends the passes, and the later slices of raw keep their zeros.
        if (wait_turn(arg, stream, pass, true, file) != 0) break;
        arg->dbg_counter[pass].store(st.turn_counter.load(std::memory_order_relaxed), std::memory_order_relaxed);
        arg->status.store(ST_AT_BARRIER, std::memory_order_relaxed);
        // All chains of this board start their timed writes together.
        board_sync_barrier(cfg, ch->cpu, b);
        arg->status.store(ST_TIMING, std::memory_order_relaxed);
        for (int j = 0; j < STREAM_PAGES; ++j) {
            // Pages go in ascending order with prefetch_order, else in the shared permutation
            // order.
            int pg = cfg.prefetch_order ? j : cfg.permutable[j];
            samples[j] = timed_store(st.data[pg].b);
        }
        arg->status.store(ST_HANDING_ON, std::memory_order_relaxed);
        // The turn is handed on before the samples are saved, so the copy below does not delay the
        // next board.
        hand_on(st);
        stream = (stream + 1) % S;
        arg->stream_no.store(stream, std::memory_order_relaxed);
        // The samples of pass p land at raw[p × STREAM_PAGES].
        memcpy(res->raw + size_t(pass) * STREAM_PAGES, samples, sizeof(uint64_t) * STREAM_PAGES);
    }
    memcpy(&ch->times[b], res, sizeof(results_t));
    // Marks this chain finished in the board's barrier, so the remaining chains stop waiting for
    // it.
    board_sync_done(cfg, ch->cpu, b);
    arg->status.store(ST_FINISHED, std::memory_order_relaxed);
    if (file) fclose(file);
    return nullptr;
}

void* thread_cpt_routine(void* p) {
    thread_data_t* arg = static_cast<thread_data_t*>(p);
    const ring_config& cfg = *arg->cfg;
    chain_t* ch = arg->chain;
    int b = arg->board, S = cfg.num_streams;
    pin_thread_to_cpu(cfg.pl, ch->cpu, b);
    c_results_t* res = arg->c_res;
    zero_pages(res, sizeof(c_results_t));
    // Both own streams are written here, after pinning, so the copy target is already in place
    // before timing.
    memset(arg->local[0].data, 0, sizeof arg->local[0].data);
    memset(arg->local[1].data, 0, sizeof arg->local[1].data);
    // No touch: the copy phase does not write the stream pages while seeding.
    int stream = seed_stream(arg, false);
    start_gate(arg);
    FILE* none = nullptr;
    // Copies into the second own stream from the previous board's first stream; board 0 reads the
    // last board's.
    page* const to = arg->local[1].data;
    const page* const from = arg->remote[0].data;
    for (int pass = 0; pass < PASSES; ++pass) {
        if (wait_turn(arg, stream, pass, false, none) != 0) break;
        board_sync_barrier(cfg, ch->cpu, b);
        // Ticks taken by one copy of STREAM_PAGES pages, stored as one value per pass.
        uint64_t t0 = read_tsc();
        my_copy(to, from, STREAM_PAGES);
        uint64_t t1 = read_tsc();
        res->c_raw[pass] = t1 - t0;
        hand_on(ch->streams[stream]);
        stream = (stream + 1) % S;
    }
    memcpy(&ch->c_times[b], res, sizeof(c_results_t));
    board_sync_done(cfg, ch->cpu, b);
    return nullptr;
}

// Maps every worker's stack, starts the workers, opens the gate once all have reported and joins them;
// returns start and end, then unmaps the stacks.
void run_phase(thread_data_t* table, int n, void* (*routine)(void*), double& start, double& end) {
    pthread_t* tids = static_cast<pthread_t*>(calloc(size_t(n), sizeof(pthread_t)));
    RINGLAT_CHECK(tids, "tids");
    // Every stack is mapped before any thread starts. A null stack makes create_on_stack return
    // EAGAIN, which the check below turns into an abort.
    for (int i = 0; i < n; ++i) table[i].stack = map_stack();
    for (int i = 0; i < n; ++i) {
        int ptrc = create_on_stack(&tids[i], table[i].stack, routine, &table[i]);
        RINGLAT_CHECK(ptrc == 0, "ptrc == 0");
    }
    // Workers yield until they see this 1, then report ST_AT_GATE.
    all_threads_started.v.store(1, std::memory_order_release);
    clflush(&all_threads_started.v);
    const struct timespec nap = {0, 100000};
    for (;;) {
        int ready = 0;
        // Counts the workers at the gate every 100 microseconds. The gate opens only once all n
        // have reported.
        for (int i = 0; i < n; ++i) ready += table[i].status.load(std::memory_order_acquire) == ST_AT_GATE;
        if (ready == n) break;
        nanosleep(&nap, nullptr);
    }
    all_threads_started.v.store(2, std::memory_order_release);
    clflush(&all_threads_started.v);
    // The phase's start time is taken once the gate opens, and its end after the last join.
    start = timeofday();
    for (int i = 0; i < n; ++i) pthread_join(tids[i], nullptr);
    end = timeofday();
    for (int i = 0; i < n; ++i) unmap_stack(table[i].stack);
    free(tids);
}

}  // namespace

void* alloc_pages(size_t bytes) {
    // Private anonymous pages read as zero and are faulted in by whichever thread first touches
    // them.
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void free_pages(void* p, size_t bytes) {
    if (p) munmap(p, bytes);
}

void* map_stack() {
    // Reserves a guard page plus the stack with no access, then opens only the part above the
    // guard. The lowest page stays inaccessible.
    void* p = mmap(nullptr, PAGE_SIZE + THREAD_STACK, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    void* stack = static_cast<char*>(p) + PAGE_SIZE;
    if (mprotect(stack, THREAD_STACK, PROT_READ | PROT_WRITE) == 0) return stack;
    munmap(p, PAGE_SIZE + THREAD_STACK);
    return nullptr;
}

int create_on_stack(pthread_t* tid, void* stack, void* (*routine)(void*), void* arg) {
    if (!stack) return EAGAIN;
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) return rc;
    rc = pthread_attr_setstack(&attr, stack, THREAD_STACK);
    if (rc == 0) rc = pthread_create(tid, &attr, routine, arg);
    // The attribute object is destroyed whether or not the create succeeded.
    pthread_attr_destroy(&attr);
    return rc;
}

void unmap_stack(void* stack) {
    // Steps back over the guard page to unmap the whole reservation.
    if (stack) munmap(static_cast<char*>(stack) - PAGE_SIZE, PAGE_SIZE + THREAD_STACK);
}

chain_t* alloc_chains(int load_stress) {
    return static_cast<chain_t*>(alloc_pages(sizeof(chain_t) * size_t(load_stress)));
}

void board_sync_barrier(const ring_config& cfg, int cpu, int board) {
    board_sync_t& bs = bsync[board];
    // me is the chain number, recovered from the chain's CPU number. Status 1 means arrived, 2
    // released and 3 finished.
    int me = cpu - cfg.first_cpu, n = cfg.load_stress;
    // Counts the chains whose status is a or b. Finished chains (3) count in both rounds, so they
    // never hold the barrier.
    auto present = [&](int a, int b) {
        int k = 0;
        for (int i = 0; i < n; ++i) {
            int v = bs.status[i].load(std::memory_order_acquire);
            k += v == a || v == b;
        }
        return k;
    };
    // Chain 0 leads. It announces round 1, waits for every chain to arrive, announces round 2,
    // then waits for every chain to confirm. So no follower is still reading action 2 when the
    // next barrier sets it to 1.
    if (me == 0) {
        bs.status[0].store(1, std::memory_order_relaxed);
        bs.action.store(1, std::memory_order_release);
        clflush(&bs.action);
        while (present(1, 3) < n) spin_pause();
        bs.status[0].store(2, std::memory_order_relaxed);
        bs.action.store(2, std::memory_order_release);
        clflush(&bs.action);
        while (present(2, 3) < n) spin_pause();
        return;
    }
    // A follower waits for round 1, or returns at once once the leader has finished (3). action
    // keeps the previous barrier's 2 until the leader sets 1, so an old release is never taken for
    // a new one.
    for (;;) {
        int a = bs.action.load(std::memory_order_acquire);
        if (a == 3) return;
        if (a == 1) break;
        spin_pause();
    }
    bs.status[me].store(1, std::memory_order_release);
    clflush(&bs.status[me]);
    while (bs.action.load(std::memory_order_acquire) != 2) spin_pause();
    bs.status[me].store(2, std::memory_order_release);
    clflush(&bs.status[me]);
}

void board_sync_done(const ring_config& cfg, int cpu, int board) {
    board_sync_t& bs = bsync[board];
    int me = cpu - cfg.first_cpu;
    // Status 3 counts as present in the leader's waits. The leader's action 3 lets any followers
    // still waiting return.
    bs.status[me].store(3, std::memory_order_release);
    clflush(&bs.status[me]);
    if (me == 0) bs.action.store(3, std::memory_order_release);
}

void test_once(const ring_config& cfg, chain_t* chains, phase_times& t) {
    int boards = cfg.boards, S = cfg.num_streams, n = cfg.load_stress * boards;
    size_t table_bytes = sizeof(thread_data_t) * size_t(n);
    // The table stays mapped across both phases; each worker finds the others through allargs.
    thread_data_t* table = static_cast<thread_data_t*>(alloc_pages(table_bytes));
    RINGLAT_CHECK(table, "allargs");
    clear_bsync();
    for (int c = 0; c < cfg.load_stress; ++c) {
        chain_t* chain = &chains[c];
        chain->number = c;
        // Chain c gets CPU number first_cpu + c, which board_sync_barrier turns back into c.
        chain->cpu = cfg.first_cpu + c;
        chain->times = static_cast<results_t*>(alloc_pages(sizeof(results_t) * size_t(boards)));
        RINGLAT_CHECK(chain->times, "chain->times");
        zero_pages(chain->times, sizeof(results_t) * size_t(boards));
        chain->c_times = static_cast<c_results_t*>(alloc_pages(sizeof(c_results_t) * size_t(boards)));
        RINGLAT_CHECK(chain->c_times, "chain->c_times");
        zero_pages(chain->c_times, sizeof(c_results_t) * size_t(boards));
        // The streams are not written here except their starting counters; their pages are first
        // written by the seeding workers.
        chain->streams = static_cast<page_stream_t*>(alloc_pages(sizeof(page_stream_t) * size_t(S)));
        RINGLAT_CHECK(chain->streams, "chain->streams");
        for (int b = 0; b < boards; ++b) {
            thread_data_t* arg = &table[c * boards + b];
            // Stream b starts at counter b, and seed_stream may overwrite it before the gate.
            if (b < S) chain->streams[b].turn_counter.store(b, std::memory_order_relaxed);
            arg->allargs = table;
            arg->chain = chain;
            arg->board = b;
            arg->cfg = &cfg;
            arg->local = static_cast<page_stream_t*>(alloc_pages(2 * sizeof(page_stream_t)));
            RINGLAT_CHECK(arg->local, "arg->local");
            // Each board's remote is the previous board's local pair.
            if (b > 0) arg->remote = table[c * boards + b - 1].local;
            arg->wait_time = arg->sync_time = arg->active_time = 0;
        }
        // Board 0 reads from the last board, closing the ring.
        table[c * boards].remote = table[c * boards + boards - 1].local;
    }
    // Every worker's records in one piece, mapped before the workers start and unmapped after the joins.
    char* records = static_cast<char*>(alloc_pages(DSRAM_RECORDS * size_t(n)));
    RINGLAT_CHECK(records, "samples && res");
    for (int i = 0; i < n; ++i) {
        // Worker i's sample buffer starts at i × DSRAM_RECORDS, with its result record right after
        // SAMPLE_BYTES; both are page-aligned.
        table[i].samples = reinterpret_cast<uint64_t*>(records + DSRAM_RECORDS * size_t(i));
        table[i].res = reinterpret_cast<results_t*>(records + DSRAM_RECORDS * size_t(i) + SAMPLE_BYTES);
    }
    run_phase(table, n, thread_dsram_routine, t.start_time, t.end_time);
    // The DSRAM records can go after the joins, since each worker has already copied its results
    // into its chain's times.
    free_pages(records, DSRAM_RECORDS * size_t(n));
    if (cfg.do_cpt) {
        // Resets the barriers, the starting counters and the statuses, so the copy phase starts as
        // the first did. The gate count then sees only this phase's reports.
        clear_bsync();
        for (int c = 0; c < cfg.load_stress; ++c) {
            for (int b = 0; b < boards; ++b) {
                if (b < S) chains[c].streams[b].turn_counter.store(b, std::memory_order_relaxed);
                table[c * boards + b].status.store(ST_CREATED, std::memory_order_relaxed);
            }
        }
        records = static_cast<char*>(alloc_pages(CPT_RECORDS * size_t(n)));
        RINGLAT_CHECK(records, "res");
        for (int i = 0; i < n; ++i) table[i].c_res = reinterpret_cast<c_results_t*>(records + CPT_RECORDS * size_t(i));
        run_phase(table, n, thread_cpt_routine, t.c_start_time, t.c_end_time);
        free_pages(records, CPT_RECORDS * size_t(n));
    }
    free_pages(table, table_bytes);
}
