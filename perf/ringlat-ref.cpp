// Reference side of perf/ringlat.sh: ringlat's two phases for one stream on two boards, as bare loops on the
// same two CPUs (CPU_A is board 0, CPU_B board 1). Both phases use ringlat's hand-off: the board whose turn it
// is works, then adds 1 to the turn word, fences, and flushes the word's cache line; the other board spins on
// the word. Board 1 goes first, and each board takes 20 turns.
// - Store ring: one stream of 2560 pages, first written by board 0. In a turn a board writes byte 0 of every
//   page in ringlat's page order, each store between two counter reads, and keeps the differences.
// - Copy ring: each board zeroes its own two 10 MiB buffers. In a turn it copies the other board's first buffer
//   into its own second one with REP MOVSB between two counter reads.
// Left out: ringlat's board barrier, stall watch, status and debug words, and result records.
// Each phase is timed as ringlat times it: wall clock from the opened start gate to both threads joined.
// Prints "store_mib_s X" and "copy_mib_s Y", counted as ringlat's phase lines count them (a page write is
// 1/256 MiB, a copy 10 MiB).
// usage: ringlat-ref CPU_A CPU_B
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t PAGE = 4096;
constexpr int PAGES = 2560;
constexpr size_t BYTES = PAGES * PAGE;
constexpr int TURNS = 20;
constexpr int SLOTS = 3413;

int order[PAGES];

// ringlat's page order: the C library's generator seeded with 987654321 scatters the pages over 3413 slots
// (taken slots pass a page on to the next free one); the slots in order give the page order.
void build_order() {
    int slot_page[SLOTS];
    for (int& s : slot_page) s = -1;
    srand(987654321);
    for (int p = 0; p < PAGES; ++p) {
        int s = rand() % SLOTS;
        while (slot_page[s] != -1) s = (s + 1) % SLOTS;
        slot_page[s] = p;
    }
    int k = 0;
    for (int s : slot_page)
        if (s != -1) order[k++] = s;
}

double now() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) * 0.000001;
}

uint64_t tsc() {
    unsigned lo, hi;
    asm volatile("rdtsc" : "=a"(lo), "=d"(hi)::"memory");
    return uint64_t(hi) << 32 | lo;
}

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
struct alignas(PAGE) word {
    std::atomic<int> v{0};
};
word turn, ready, go;

void wait_turn(int board) {
    while (turn.v.load(std::memory_order_acquire) % 2 != board) __builtin_ia32_pause();
}

void hand_on() {
    turn.v.store(turn.v.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    asm volatile("mfence\n\tclflush (%0)" ::"r"(&turn.v) : "memory");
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
    me->samples = reinterpret_cast<uint64_t*>(pages(TURNS * PAGES * sizeof(uint64_t)));
    if (me->number == 0) {
        for (int j = 0; j < PAGES; ++j) *static_cast<volatile unsigned char*>(me->stream + size_t(j) * PAGE) = 0;
        hand_on();
    }
    start_gate();
    for (int t = 0; t < TURNS; ++t) {
        wait_turn(me->number);
        uint64_t* s = me->samples + size_t(t) * PAGES;
        for (int j = 0; j < PAGES; ++j) {
            volatile unsigned char* b = me->stream + size_t(order[j]) * PAGE;
            uint64_t a = tsc();
            *b = 0;
            s[j] = tsc() - a;
        }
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
    for (int t = 0; t < TURNS; ++t) {
        wait_turn(me->number);
        uintptr_t d = uintptr_t(me->local[1]), s = uintptr_t(me->previous->local[0]);
        size_t n = BYTES;
        uint64_t a = tsc();
        asm volatile("cld\n\trep movsb" : "+D"(d), "+S"(s), "+c"(n)::"memory");
        me->samples[t] = tsc() - a;
        hand_on();
    }
    return nullptr;
}

// Runs both boards through one phase; returns the wall time from the opened gate to both joined.
double phase(void* (*fn)(void*), board* a, board* b) {
    turn.v.store(0);
    ready.v.store(0);
    go.v.store(0);
    pthread_t ta, tb;
    if (pthread_create(&ta, nullptr, fn, a) != 0 || pthread_create(&tb, nullptr, fn, b) != 0) {
        fprintf(stderr, "pthread_create failed\n");
        exit(1);
    }
    while (ready.v.load() < 2) __builtin_ia32_pause();
    go.v.store(1, std::memory_order_release);
    double t0 = now();
    pthread_join(ta, nullptr);
    pthread_join(tb, nullptr);
    return now() - t0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: ringlat-ref CPU_A CPU_B\n");
        return 2;
    }
    build_order();
    board ba{atoi(argv[1]), 0, nullptr, nullptr, {}, nullptr};
    board bb{atoi(argv[2]), 1, nullptr, nullptr, {}, nullptr};
    ba.previous = &bb;
    bb.previous = &ba;
    ba.stream = bb.stream = pages(BYTES);
    double store = phase(store_turns, &ba, &bb);
    for (board* b : {&ba, &bb})
        for (unsigned char*& l : b->local) l = pages(BYTES);
    double copy = phase(copy_turns, &ba, &bb);
    printf("store_mib_s %.3f\n", 2.0 * TURNS * PAGES / 256.0 / store);
    printf("copy_mib_s %.3f\n", 2.0 * TURNS * double(BYTES) / 1048576.0 / copy);
    return 0;
}
