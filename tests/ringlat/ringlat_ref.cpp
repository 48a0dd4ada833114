// Reference side of perf/ringlat.sh: ringlat's two phases for one stream on two boards, as bare loops on the
// same two CPUs (CPU_A is board 0, CPU_B board 1), built from ringlat's own page order, counter reads, timed
// store, flush and page copy. Both phases use ringlat's hand-off: the board whose turn it is works, then adds
// 1 to the turn word and flushes it; the other board spins on the word. Board 1 goes first, and each board
// takes 20 turns.
// - Store ring: one stream of 2560 pages, first written by board 0. In a turn a board writes byte 0 of every
//   page in ringlat's page order, each store between two counter reads, and keeps the differences.
// - Copy ring: each board zeroes its own two 10 MiB buffers. In a turn it copies the other board's first buffer
//   into its own second one between two counter reads.
// Left out: ringlat's board barrier, stall watch, status and debug words, and result records.
// Each phase is timed as ringlat times it: wall clock from the opened start gate to both threads joined. Around
// that window it does what ringlat does: the main thread maps the sample buffers and each thread's stack
// before the threads start and unmaps the stacks after the joins; a thread writes its sample buffer over once
// pinned, before the gate; the clock is read once before the gate opens. So neither side allocates, releases
// or first touches memory inside its window.
// Prints "store_mib_s X" and "copy_mib_s Y", counted as ringlat's phase lines count them (a page write is
// 1/256 MiB, a copy 10 MiB).
// usage: ringlat_ref CPU_A CPU_B
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu.h"
#include "report.h"
#include "ring.h"

namespace {

constexpr size_t BYTES = size_t(STREAM_PAGES) * PAGE_SIZE;

void pin(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        perror("sched_setaffinity");
        exit(1);
    }
}

unsigned char* pages(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        perror("mmap");
        exit(1);
    }
    return static_cast<unsigned char*>(p);
}

// A word alone on its page.
struct alignas(PAGE_SIZE) word {
    std::atomic<int> v{0};
};
word turn, ready, go;

void wait_turn(int board) {
    while (turn.v.load(std::memory_order_acquire) % 2 != board) __builtin_ia32_pause();
}

void hand_on() {
    turn.v.store(turn.v.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    clflush(&turn.v);
}

void start_gate() {
    ready.v.fetch_add(1);
    while (!go.v.load(std::memory_order_acquire)) __builtin_ia32_pause();
}

struct board {
    int cpu, number;
    unsigned char* stream;    // store ring: the stream both boards write
    uint64_t* samples;        // ticks of this board's timed stores, then of its copies
    unsigned char* local[2];  // copy ring: own buffers
    board* previous;          // copy ring: the board copied from
};

void* store_turns(void* p) {
    board* me = static_cast<board*>(p);
    pin(me->cpu);
    memset(me->samples, 0, DSRAM_SAMPLES * sizeof(uint64_t));
    if (me->number == 0) {
        for (int j = 0; j < STREAM_PAGES; ++j)
            *static_cast<volatile unsigned char*>(me->stream + size_t(j) * PAGE_SIZE) = 0;
        hand_on();
    }
    start_gate();
    for (int t = 0; t < PASSES; ++t) {
        wait_turn(me->number);
        uint64_t* s = me->samples + size_t(t) * STREAM_PAGES;
        for (int j = 0; j < STREAM_PAGES; ++j) s[j] = timed_store(me->stream + size_t(permutable[j]) * PAGE_SIZE);
        hand_on();
    }
    return nullptr;
}

void* copy_turns(void* p) {
    board* me = static_cast<board*>(p);
    pin(me->cpu);
    for (unsigned char* l : me->local) memset(l, 0, BYTES);
    if (me->number == 0) hand_on();
    start_gate();
    unsigned char* const to = me->local[1];
    const unsigned char* const from = me->previous->local[0];
    for (int t = 0; t < PASSES; ++t) {
        wait_turn(me->number);
        uint64_t a = read_tsc();
        my_copy(to, from, STREAM_PAGES);
        me->samples[t] = read_tsc() - a;
        hand_on();
    }
    return nullptr;
}

// Runs both boards through one phase; returns the wall time from the opened gate to both joined.
double phase(void* (*fn)(void*), board* a, board* b) {
    turn.v.store(0);
    ready.v.store(0);
    go.v.store(0);
    void* stacks[2] = {map_stack(), map_stack()};
    pthread_t ta, tb;
    if (create_on_stack(&ta, stacks[0], fn, a) != 0 || create_on_stack(&tb, stacks[1], fn, b) != 0) {
        fprintf(stderr, "pthread_create failed\n");
        exit(1);
    }
    timeofday();
    while (ready.v.load() < 2) __builtin_ia32_pause();
    go.v.store(1, std::memory_order_release);
    double t0 = timeofday();
    pthread_join(ta, nullptr);
    pthread_join(tb, nullptr);
    double t = timeofday() - t0;
    for (void* s : stacks) unmap_stack(s);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: ringlat_ref CPU_A CPU_B\n");
        return 2;
    }
    build_permutation_table();
    board ba{atoi(argv[1]), 0, nullptr, nullptr, {}, nullptr};
    board bb{atoi(argv[2]), 1, nullptr, nullptr, {}, nullptr};
    ba.previous = &bb;
    bb.previous = &ba;
    ba.stream = bb.stream = pages(BYTES);
    for (board* b : {&ba, &bb}) b->samples = reinterpret_cast<uint64_t*>(pages(DSRAM_SAMPLES * sizeof(uint64_t)));
    double store = phase(store_turns, &ba, &bb);
    for (board* b : {&ba, &bb})
        for (unsigned char*& l : b->local) l = pages(BYTES);
    double copy = phase(copy_turns, &ba, &bb);
    printf("store_mib_s %.3f\n", 2.0 * PASSES * STREAM_PAGES / 256.0 / store);
    printf("copy_mib_s %.3f\n", 2.0 * PASSES * double(BYTES) / 1048576.0 / copy);
    return 0;
}
