// Reference side of perf/ringlat.sh, on the same two CPUs as ringlat's two boards:
// - a copy ring like ringlat's copy phase, with memcpy: each CPU in turn copies 10 MiB from the other
//   CPU's buffer into its own, 20 times each; prints the rate of the whole ring in MiB/s;
// - a fenced cache-line ping-pong; prints the one-way time in microseconds.
// usage: ringlat-ref CPU_A CPU_B
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr size_t BYTES = 2560 * 4096;
constexpr int PASSES = 20;
constexpr int ROUNDS = 200000;

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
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

struct alignas(64) word {
    std::atomic<int> v{0};
};
word turn, ready, go, ball;

struct board {
    int cpu, number;
    unsigned char* local[2];
    board* previous;
};

unsigned char* own_buffer() {
    void* p = mmap(nullptr, BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        perror("mmap");
        exit(1);
    }
    memset(p, 0, BYTES);
    return static_cast<unsigned char*>(p);
}

void* copier(void* p) {
    board* me = static_cast<board*>(p);
    pin(me->cpu);
    me->local[0] = own_buffer();
    me->local[1] = own_buffer();
    ready.v.fetch_add(1);
    while (!go.v.load(std::memory_order_acquire)) __builtin_ia32_pause();
    for (int pass = 0; pass < PASSES; ++pass) {
        while (turn.v.load(std::memory_order_acquire) % 2 != me->number) __builtin_ia32_pause();
        memcpy(me->local[1], me->previous->local[0], BYTES);
        turn.v.fetch_add(1, std::memory_order_release);
    }
    return nullptr;
}

struct player {
    int cpu, parity;
};

void* play(void* p) {
    player* me = static_cast<player*>(p);
    pin(me->cpu);
    for (int k = me->parity; k < 2 * ROUNDS; k += 2) {
        while (ball.v.load(std::memory_order_acquire) != k) __builtin_ia32_pause();
        ball.v.store(k + 1, std::memory_order_release);
        asm volatile("mfence" ::: "memory");
    }
    return nullptr;
}

// Runs two threads on the two CPUs and returns the wall time from start to both joined.
double pair(void* (*fn)(void*), void* a, void* b) {
    pthread_t ta, tb;
    double t0 = now();
    pthread_create(&ta, nullptr, fn, a);
    pthread_create(&tb, nullptr, fn, b);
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
    int a = atoi(argv[1]), b = atoi(argv[2]);
    board ba{a, 0, {}, nullptr}, bb{b, 1, {}, nullptr};
    ba.previous = &bb;
    bb.previous = &ba;
    // Time the copies only: they start once both buffers exist; board 1 goes first, as in ringlat.
    turn.v.store(1);
    pthread_t ta, tb;
    pthread_create(&ta, nullptr, copier, &ba);
    pthread_create(&tb, nullptr, copier, &bb);
    while (ready.v.load() < 2) __builtin_ia32_pause();
    double t0 = now();
    go.v.store(1, std::memory_order_release);
    pthread_join(ta, nullptr);
    pthread_join(tb, nullptr);
    double copy = now() - t0;
    printf("memcpy_mib_s %.3f\n", 2.0 * PASSES * double(BYTES) / 1048576.0 / copy);
    player pa{a, 0}, pb{b, 1};
    printf("pingpong_us %.4f\n", pair(play, &pa, &pb) / (2.0 * ROUNDS) * 1e6);
    return 0;
}
