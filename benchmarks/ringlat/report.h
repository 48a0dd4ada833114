// Statistics over the raw samples and the report: buckets, page order, phase lines and tables.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "records.h"

// Exclusive upper bucket limits in whole microseconds (filled by build_buckets).
extern int bucket_break[NUM_BUCKETS];

// Page order of the timed writes; the first STREAM_PAGES entries after build_permutation_table.
extern int permutable[PERMUTABLE_SLOTS + 1];

// Fills bucket_break.
void build_buckets();

// Bucket of a value in microseconds; values past every limit go to the last bucket.
int bucket_number(double us);

// Fills permutable with a fixed shuffle of the page numbers.
void build_permutation_table();

// The run's shape and clocks as the report needs them.
struct report_input {
    chain_t* chains = nullptr;  // load_stress chains, boards results each
    int load_stress = 1;
    int boards = 0;
    int num_streams = 1;
    const std::vector<int>* cpu_map = nullptr;
    double cpu_period = 0;                    // microseconds per tick
    double start_time = 0, end_time = 0;      // DSRAM phase
    double c_start_time = 0, c_end_time = 0;  // CPT phase (start 0: none ran)
    std::string host;
    int debug_mode = 0;  // 3: add the CPT detail section
};

// System-wide totals and the extremes over all records.
struct summary {
    results_t* global = nullptr;  // heap record, released by the owner of the summary
    c_results_t* cglobal = nullptr;
    double minavg = 0, maxavg = 0, minmin = 0, maxmin = 0, minmax = 0, maxmax = 0;
};

// Writes the DSRAM line, and the CPT line when a copy phase ran.
void write_phase_lines(FILE* out, const report_input& in);

// Derives every record's statistics and the system totals from the raw samples.
void compute_statistics(const report_input& in, summary& s);

// Releases the records of a summary.
void free_summary(summary& s);

// Computes the statistics and writes every report section.
void process_and_write(FILE* out, const report_input& in);
