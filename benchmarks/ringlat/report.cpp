/*
 * Turns the tick counts stored in every chain's per-board records into microsecond statistics and
 * bucketed histograms, and writes the report sections. build_buckets and build_permutation_table
 * fill global tables and must run before the test and before any statistics. process_and_write
 * calls compute_statistics, which adds samples into each record, derives its figures and builds a
 * heap-allocated global record. It then writes the system summary, the system histogram, the
 * per-CPU summary and histograms, and the CPT detail section only when debug_mode is 3.
 * write_phase_lines derives runtimes and bandwidths from the phase times alone.
 */
#include "report.h"

#include <climits>
#include <cmath>
#include <cstdlib>

// Upper limit in microseconds of each bucket: 1 to 99, then 100 to 490 in steps of 10, then 500 to
// 2000 in steps of 100 (155 entries), and INT_MAX for the overflow bucket.
int bucket_break[NUM_BUCKETS];
// After build_permutation_table, the first STREAM_PAGES entries hold each page number once in
// shuffled order; the entries after them carry no meaning.
int permutable[PERMUTABLE_SLOTS + 1];

namespace {

// Starting minimum above any real sample, so the first sample always replaces it.
constexpr double NO_MIN = 9999999999.0;
// Bucket 154 has the limit 2000 us. Samples of 2000 us or more fall in the overflow bucket and
// enter the histogram but not count, sum, min or max.
constexpr int LAST_SUM_BUCKET = NUM_BUCKETS - 2;                // buckets up to this one enter the sums
constexpr double MIB_PER_PAGE = double(PAGE_SIZE) / (1 << 20);  // 0.00390625: 256 pages make a MiB
constexpr int US_PER_SECOND = 1000000;

// Derives avg, var, conf, stddev, mean and eighty of a record whose count is at least 1.
void derive(results_t& r) {
    r.avg = r.sum / double(r.count);
    // Variance is mean of squares minus squared mean. It is forced to 0 when every sample is
    // equal, or when rounding makes it negative or NaN. conf is 1.96 standard errors.
    r.var = r.min == r.max ? 0.0 : r.sq_sum / double(r.count) - r.avg * r.avg;
    if (!(r.var > 0)) r.var = 0;
    r.conf = std::sqrt(r.var / double(r.count)) * 1.96;
    r.stddev = std::sqrt(r.var);
    long acc = 0;
    r.mean = r.eighty = 0;
    bool have_mean = false;
    for (int b = 0; b < NUM_BUCKETS; ++b) {
        acc += r.bucket[b];
        // mean is the limit of the first bucket whose running total reaches half of count. For
        // example, count 10 with 5 samples in bucket 3 gives 4 us. 80% is found at the same or a
        // later bucket, so the break never skips mean.
        if (!have_mean && 2 * acc >= r.count) {
            r.mean = bucket_break[b];
            have_mean = true;
        }
        if (5 * acc >= 4 * r.count) {
            r.eighty = bucket_break[b];
            break;
        }
    }
}

void add_sample(results_t& r, int b, double d) {
    r.bucket[b] += 1;
    // Overflow samples stop here, after the histogram is updated.
    if (b > LAST_SUM_BUCKET) return;
    r.sum += d;
    r.sq_sum += d * d;
    if (d < r.min) r.min = d;
    if (d > r.max) r.max = d;
    r.count += 1;
}

void add_copy(c_results_t& r, double d) {
    r.c_sum += d;
    if (d < r.c_min) r.c_min = d;
    if (d > r.c_max) r.c_max = d;
    r.c_count += 1;
}

int cpu_of(const report_input& in, int index) {
    // An index outside the CPU table prints as CPU -1.
    return index >= 0 && size_t(index) < in.cpu_map->size() ? (*in.cpu_map)[size_t(index)] : -1;
}

// Writes "\t<from>-><to>" with the CPU ids of every record, in report order.
void write_cpu_pairs(FILE* out, const report_input& in) {
    for (int c = 0; c < in.load_stress; ++c)
        for (int b = 0; b < in.boards; ++b)
            fprintf(out, "\t%d->%d", cpu_of(in, in.chains[c].times[b].from), cpu_of(in, in.chains[c].times[b].to));
}

}  // namespace

void build_buckets() {
    int k = 0;
    for (int v = 1; v <= 99; ++v) bucket_break[k++] = v;
    for (int v = 100; v <= 490; v += 10) bucket_break[k++] = v;
    for (int v = 500; v <= 2000; v += 100) bucket_break[k++] = v;
    // k is 155 here, so the table is filled exactly.
    bucket_break[k] = INT_MAX;
}

int bucket_number(double us) {
    // Values of 2000 us or more, and NaN, go straight to the overflow bucket.
    if (!(us < double(bucket_break[LAST_SUM_BUCKET]))) return NUM_BUCKETS - 1;
    int u = int(us);
    // The first limit above the truncated value wins. For example, 0.7 us truncates to 0 and lands
    // in bucket 0 (limit 1), and 150.3 us lands in the bucket with limit 160.
    for (int b = 0; b < NUM_BUCKETS; ++b)
        if (bucket_break[b] > u) return b;
    return NUM_BUCKETS - 1;
}

void build_permutation_table() {
    // A fixed seed makes the shuffle repeat from run to run with the same rand. A taken slot moves
    // on to the next free one, wrapping at the end.
    srand(987654321);
    for (int& s : permutable) s = -1;
    for (int p = 0; p < STREAM_PAGES; ++p) {
        int slot = rand() % PERMUTABLE_SLOTS;
        while (permutable[slot] != -1) slot = (slot + 1) % PERMUTABLE_SLOTS;
        permutable[slot] = p;
    }
    int k = 0;
    // Compaction keeps slot order, which is what shuffles the pages.
    for (int s = 0; s < PERMUTABLE_SLOTS; ++s)
        if (permutable[s] != -1) permutable[k++] = permutable[s];
}

namespace {

// Seconds the DSRAM phase ran.
double dsram_seconds(const report_input& in) { return in.end_time - in.start_time; }

// Seconds the CPT phase ran.
double cpt_seconds(const report_input& in) { return in.c_end_time - in.c_start_time; }

// MiB moved when each of the load x boards threads moves one page.
double mib_one_page_per_thread(const report_input& in) { return double(in.boards) * (in.load_stress * MIB_PER_PAGE); }

// DSRAM bandwidth in MB/s: every thread writes DSRAM_SAMPLES pages.
double dsram_bandwidth(const report_input& in) {
    // For example, 4 boards with load 2 move 0.03125 MiB per round, and 51200 rounds make 1600 MiB
    // over the runtime.
    return mib_one_page_per_thread(in) * DSRAM_SAMPLES / dsram_seconds(in);
}

// CPT bandwidth in MB/s: every thread copies a stream of STREAM_PAGES pages PASSES times.
double cpt_bandwidth(const report_input& in) {
    return (mib_one_page_per_thread(in) * STREAM_PAGES) * PASSES / cpt_seconds(in);
}

}  // namespace

void write_phase_lines(FILE* out, const report_input& in) {
    double dsram = dsram_seconds(in), load = in.load_stress, boards = in.boards;
    fprintf(out, "DSRAM\tRuntime:\t%.3f\tBandwidth:\t%.3f MB/s\tDSRAM every %.1f us\n", dsram, dsram_bandwidth(in),
            dsram / load / boards / DSRAM_SAMPLES * US_PER_SECOND);
    // A zero CPT start time means there is no CPT phase to report, so its line is skipped.
    if (in.c_start_time != 0) {
        double cpt = cpt_seconds(in);
        fprintf(out, "CPT\tRuntime:\t%.3f\tBandwidth:\t%.3f MB/s\t=\t%.1f us/page\n", cpt, cpt_bandwidth(in),
                cpt * US_PER_SECOND / load / boards / STREAM_PAGES / PASSES);
    }
}

void compute_statistics(const report_input& in, summary& s) {
    // Value-initialisation zeroes the sums and buckets. The records live on the heap because each
    // holds 51200 raw samples; free_summary releases them.
    s.global = new results_t();
    s.cglobal = new c_results_t();
    results_t& g = *s.global;
    c_results_t& cg = *s.cglobal;
    g.min = NO_MIN;
    cg.c_min = NO_MIN;
    s.minavg = s.minmin = s.minmax = NO_MIN;
    s.maxavg = s.maxmin = s.maxmax = 0;
    for (int c = 0; c < in.load_stress; ++c) {
        for (int b = 0; b < in.boards; ++b) {
            results_t& local = in.chains[c].times[b];
            c_results_t& clocal = in.chains[c].c_times[b];
            // Only the minimum is reset here; the sums and buckets are added into as they stand.
            local.min = NO_MIN;
            clocal.c_min = NO_MIN;
            for (uint64_t v : local.raw) {
                if (v == 0) continue;
                double d = double(v) * in.cpu_period;
                int bk = bucket_number(d);
                add_sample(local, bk, d);
                add_sample(g, bk, d);
            }
            for (uint64_t v : clocal.c_raw) {
                if (v == 0) continue;
                double d = double(v) * in.cpu_period;
                add_copy(clocal, d);
                add_copy(cg, d);
            }
            // A record without samples shows minimum 0 and stays out of the min and max
            // aggregates.
            if (local.count < 1) {
                local.min = 0;
            } else {
                derive(local);
                s.minmin = std::fmin(s.minmin, local.min);
                s.maxmin = std::fmax(s.maxmin, local.min);
                s.minmax = std::fmin(s.minmax, local.max);
                s.maxmax = std::fmax(s.maxmax, local.max);
                s.minavg = std::fmin(s.minavg, local.avg);
                s.maxavg = std::fmax(s.maxavg, local.avg);
            }
            if (clocal.c_count < 1)
                clocal.c_min = 0;
            else
                clocal.c_avg = clocal.c_sum / double(clocal.c_count);
        }
    }
    if (g.count >= 1) {
        derive(g);
    } else {
        g.min = 0;
        // With no samples anywhere, the sentinel minima become 0 so the summary prints zeros.
        s.minavg = s.minmin = s.minmax = 0;
    }
    if (cg.c_count >= 1)
        cg.c_avg = cg.c_sum / double(cg.c_count);
    else
        cg.c_min = 0;
}

void free_summary(summary& s) {
    delete s.global;
    delete s.cglobal;
    s.global = nullptr;
    s.cglobal = nullptr;
}

void process_and_write(FILE* out, const report_input& in) {
    summary s;
    compute_statistics(in, s);
    const results_t& g = *s.global;
    const c_results_t& cg = *s.cglobal;
    fputs("\n\nSystem Level Summary:\n", out);
    fputs(
        "sls:\tHost\tStress\tStreams\tvDSM\tMB/s\tAvg\tMean\tStdDev\tmin Avg\tmax Avg\tmin Min\tmax Min\tmin Max"
        "\tmax Max\t80%",
        out);
    if (cg.c_count > 0) fputs("\tCPT:\tMB/s\tAvg\tMin\tMax", out);
    fprintf(out, "\nsls:\t%s\t%d\t%d\t%s\t%.1f\t%.1f\t%d\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%d",
            in.host.c_str(), in.load_stress, in.num_streams, "N/A", dsram_bandwidth(in), g.avg, g.mean, g.stddev,
            s.minavg, s.maxavg, s.minmin, s.maxmin, s.minmax, s.maxmax, g.eighty);
    // Copy times per page: a copy moves one stream.
    fprintf(out, "\t\t%.1f\t%.1f\t%.1f\t%.1f", cpt_bandwidth(in), cg.c_avg / STREAM_PAGES, cg.c_min / STREAM_PAGES,
            cg.c_max / STREAM_PAGES);
    fprintf(out, "\n\nSystem Level Histogram:\n");
    fprintf(out, "slh:\tCount:\t%ld\n", g.count);
    fputs("slh:\tbucket\tGlobal\t%\tAcc%\n", out);
    // Without global samples, only the histogram header is written; the per-CPU sections are left
    // out.
    if (g.count == 0) {
        free_summary(s);
        return;
    }
    long acc = 0;
    for (int k = 0; k < NUM_BUCKETS; ++k) {
        acc += g.bucket[k];
        fprintf(out, "slh:\t%d\t%d\t%.1f%%\t%.1f%%\n", bucket_break[k], g.bucket[k],
                double(g.bucket[k]) * 100 / double(g.count), double(acc) * 100 / double(g.count));
    }
    fputs("\nCPU Level Summary:\n", out);
    fputs("cls:\tSrc\tDest\tAvg\tMean\tMax\tMin\tVar\tConf\tStdDev\t80%\n", out);
    // Records go chain by chain and then board by board, the same order as write_cpu_pairs.
    for (int c = 0; c < in.load_stress; ++c)
        for (int b = 0; b < in.boards; ++b) {
            const results_t& r = in.chains[c].times[b];
            fprintf(out, "cls:\t%-3d\t%-3d\t%-4.1f\t%-2d\t%4.1f\t%-4.1f\t%-.1f\t%.4f\t%.2f\t%-2d\n", cpu_of(in, r.from),
                    cpu_of(in, r.to), r.avg, r.mean, r.max, r.min, r.var, r.conf, r.stddev, r.eighty);
        }
    fputs("\nCPU Level Histograms:\n", out);
    fputs("clh:\tTotal", out);
    for (int c = 0; c < in.load_stress; ++c)
        for (int b = 0; b < in.boards; ++b) fprintf(out, "\t%ld", in.chains[c].times[b].count);
    fputs("\nclh:\tbucket", out);
    write_cpu_pairs(out, in);
    for (int k = 0; k < NUM_BUCKETS; ++k) {
        fprintf(out, "\nclh:\t%d", bucket_break[k]);
        for (int c = 0; c < in.load_stress; ++c)
            for (int b = 0; b < in.boards; ++b) fprintf(out, "\t%d", in.chains[c].times[b].bucket[k]);
    }
    fputs("\n", out);
    // Debug mode 3 adds each pass's copy time in microseconds for every record.
    if (in.debug_mode == 3) {
        fputs("\nCPT Detailed Report:\n", out);
        fputs("cdr:\tsample", out);
        write_cpu_pairs(out, in);
        for (int k = 0; k < PASSES; ++k) {
            fprintf(out, "\ncdr:\t%d", k);
            for (int c = 0; c < in.load_stress; ++c)
                for (int b = 0; b < in.boards; ++b)
                    fprintf(out, "\t%.0f", double(in.chains[c].c_times[b].c_raw[k]) * in.cpu_period);
        }
        fputs("\n", out);
    }
    free_summary(s);
}
