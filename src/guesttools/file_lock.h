// System-wide exclusive lock on a file, taken by flock and polled once a second.
#pragma once
#include <cstddef>
#include <cstdio>

// Longest lock file path accepted, in characters.
constexpr size_t LOCK_FILENAME_MAX = 4095;

// Result codes of the lock operations.
constexpr int FILE_LOCK_OK = 0;
constexpr int FILE_LOCK_EPARAM = 1;        // record or path missing
constexpr int FILE_LOCK_ENAMETOOLONG = 2;  // path longer than LOCK_FILENAME_MAX
constexpr int FILE_LOCK_EUNINIT = 3;       // record has no open stream
constexpr int FILE_LOCK_EOPEN = 4;         // lock file could not be opened or created
constexpr int FILE_LOCK_EFD = 5;           // stream yields no descriptor
constexpr int FILE_LOCK_ELOCK = 6;         // exclusive lock not obtained
constexpr int FILE_LOCK_EUNLOCK = 7;       // unlock failed

// Tries of the exclusive lock, one second apart.
constexpr int FILE_LOCK_TRIES = 10;

// One lock user's record: the lock file's path and its open stream (null when not set up).
struct lock_data {
    char lock_filename[LOCK_FILENAME_MAX + 1];
    FILE* file_fp;
};

// Message of the last failure (the tools print only the code).
extern char lock_error_text[8192];

// 0 when the record exists and has an open stream; 1 or 3 otherwise.
int file_lock_check(const lock_data* ld);

// Opens the lock file (created 0444 when missing, never through a symlink) into the record; 0, 1, 2 or 4.
int file_lock_init(const char* lock_filename, lock_data* ld);

// Takes the exclusive lock, up to ten tries one second apart; 0, 1, 3, 5 or 6.
int file_lock_acquire(lock_data* ld);

// Gives the lock up; 0, 1, 3, 5 or 7.
int file_lock_release(lock_data* ld);

// Releases, closes and clears a set-up record; the check's code when it is not set up.
int file_lock_destroy(lock_data* ld);
