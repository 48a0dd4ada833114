/*
 * Pins threads to CPUs listed in GOMP_CPU_AFFINITY. The first call of set_thread_affinity fills
 * the process-wide g_affinity once: the GOMP_VERBOSE level, the online CPU count and the list
 * expanded by parse_cpu_affinity. Each call then picks a list entry for the thread number and pins
 * the calling thread with sched_setaffinity. The list is made of entries N, N-M or N-M:S,
 * separated by blanks, tabs or commas. A syntax error is printed with a caret under the offending
 * character, and pinning stays off.
 */
#include "affinity.h"

#include <omp.h>
#include <sched.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Reads a number with base prefix starting at text[pos]; false when no digits were read.
bool read_number(const char* text, size_t pos, long& value, size_t& end) {
    // strtol with base 0 accepts a 0x prefix for hex and a leading 0 for octal, so "0x10" reads as
    // 16; end becomes the index of the first character not read.
    char* stop = nullptr;
    long v = std::strtol(text + pos, &stop, 0);
    if (stop == text + pos) return false;
    value = v;
    end = size_t(stop - text);
    return true;
}

affinity_parse_result parse_error(const char* message, size_t position) {
    affinity_parse_result r;
    r.message = message;
    r.position = position;
    return r;
}

// Runs of separators are skipped as one, so "1,,2" and "1, 2" give the same list.
bool is_separator(char c) { return c == ' ' || c == '\t' || c == ','; }

// Process-wide pinning state, written only by the first call of set_thread_affinity.
struct affinity_state {
    bool first_call = true;
    // GOMP_VERBOSE level: 0 keeps every message off, and a level above 4 also echoes the list
    // text.
    int32_t level = 0;
    int32_t cpu_count = 0;
    // True only when the list parsed and kept at least one entry.
    bool enabled = false;
    std::vector<int32_t> cpus;
};

affinity_state g_affinity;

void read_environment(affinity_state& st) {
    st.level = parse_verbose_level(std::getenv("GOMP_VERBOSE"));
    // CPU numbers in the list must lie below this online count.
    st.cpu_count = int32_t(sysconf(_SC_NPROCESSORS_ONLN));
    if (st.level != 0) fprintf(stderr, "AFFINITY: Number of CPUs = %d\n", st.cpu_count);
    const char* text = std::getenv("GOMP_CPU_AFFINITY");
    if (!text) return;
    if (st.level > 4) fprintf(stderr, "AFFINITY: GOMP_CPU_AFFINITY=%s\n", text);
    affinity_parse_result r;
    try {
        // Room is eight entries per CPU: with 4 CPUs, at most 32 list entries are kept.
        r = parse_cpu_affinity(text, st.cpu_count, st.cpu_count > 0 ? size_t(st.cpu_count) * 8 : 0);
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "AFFINITY: Unable to allocate memory for GOMP_CPU_AFFINITY\n");
        return;
    }
    // After a parse error nothing is kept, so enabled stays false and every later call returns 0.
    if (!r.ok) {
        affinity_report_error(r.message, text, r.position);
        return;
    }
    st.cpus = std::move(r.cpus);
    st.enabled = !st.cpus.empty();
}

}  // namespace

affinity_parse_result parse_cpu_affinity(const char* text, int32_t cpu_count, size_t room) {
    affinity_parse_result r;
    const char* invalid_cpu = "invalid CPU number";
    size_t pos = 0;
    for (;;) {
        long first = 0, bound = 0, stride = 1;
        size_t end = 0;
        if (!read_number(text, pos, first, end) || first < 0 || first >= cpu_count)
            return parse_error(invalid_cpu, pos);
        pos = end;
        bound = first;
        if (text[pos] == '-') {
            size_t at = pos + 1;
            if (!read_number(text, at, bound, end) || bound < 0 || bound >= cpu_count)
                return parse_error(invalid_cpu, at);
            pos = end;
            // Without a stride the range runs toward its bound, so "5-2" gives 5, 4, 3, 2.
            stride = first <= bound ? 1 : -1;
            if (text[pos] == ':') {
                at = pos + 1;
                // A stride must be nonzero, fit 32 bits and point from first toward bound;
                // "2-6:-1" is rejected at the stride.
                if (!read_number(text, at, stride, end) || stride == 0 || stride < INT32_MIN || stride > INT32_MAX ||
                    (first < bound && stride < 0) || (first > bound && stride > 0))
                    return parse_error("invalid stride", at);
                pos = end;
            }
        }
        // "0-7:3" gives steps = 7/3 = 2, so the entries are 0, 3 and 6.
        long steps = (bound - first) / stride;
        // Entries past room are dropped, but parsing goes on, so later syntax errors are still
        // reported.
        for (long i = 0; i <= steps && r.cpus.size() < room; ++i) r.cpus.push_back(int32_t(first + i * stride));
        while (is_separator(text[pos])) ++pos;
        // Any other character starts a new entry, so a stray "x" fails as an invalid CPU number at
        // its own position; an empty text fails at 0.
        if (text[pos] == '\0') {
            r.ok = true;
            return r;
        }
    }
}

int32_t parse_verbose_level(const char* value) {
    if (!value) return 0;
    if (strcasecmp(value, "YES") == 0) return 1;
    // Text that is neither YES nor a number reads as 0, which turns the diagnostics off.
    return int32_t(uint32_t(std::strtoul(value, nullptr, 0)));
}

int32_t cpu_for_thread(const std::vector<int32_t>& cpus, int32_t thread) {
    if (cpus.empty() || thread < 0) return -1;
    // Threads wrap around the list: with entries 0, 2 and thread 3, entry 1 gives CPU 2.
    return cpus[size_t(thread) % cpus.size()];
}

int pin_calling_thread(int32_t cpu, int32_t cpu_count) {
    if (cpu < 0 || cpu >= cpu_count) return -1;
    // One bit per CPU in 64-bit words: CPU 70 of 80 needs two words and sets bit 6 of word 1.
    std::vector<uint64_t> set((size_t(cpu_count) + 63) / 64, 0);
    set[size_t(cpu) / 64] |= uint64_t(1) << (cpu % 64);
    return sched_setaffinity(0, set.size() * sizeof(uint64_t), reinterpret_cast<cpu_set_t*>(set.data()));
}

void affinity_report_error(const char* message, const char* text, size_t position) {
    fprintf(stderr, "AFFINITY: Error - %s in GOMP_CPU_AFFINITY\n", message);
    fprintf(stderr, "AFFINITY: %s\n", text);
    // The width position + 1 prints that many spaces after "AFFINITY:", which puts the caret under
    // text[position] in the line above.
    fprintf(stderr, "AFFINITY:%*c^\n", int(position + 1), ' ');
}

int set_thread_affinity(int32_t thread) {
    affinity_state& st = g_affinity;
    if (st.first_call) {
        read_environment(st);
        st.first_call = false;
    }
    // A negative thread number or an empty list leaves the affinity as it is.
    if (thread < 0 || !st.enabled) return 0;
    int32_t cpu = cpu_for_thread(st.cpus, thread);
    int rc = pin_calling_thread(cpu, st.cpu_count);
    if (st.level != 0) fprintf(stderr, "AFFINITY: Thread/Process %d placed on CPU %d\n", thread, cpu);
    return rc;
}

// Member i of the team takes list entry i modulo the list length.
void pin_omp_thread() { set_thread_affinity(omp_get_thread_num()); }
