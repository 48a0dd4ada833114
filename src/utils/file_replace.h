// Giving a file new content that it takes only once the content is complete. The destination is opened as
// the writer's plain open does, but not emptied (only where that open fails for want of room is the emptying
// open used). A regular file's content is held in an unnamed memory file while the process has room for it,
// else it goes in place as it comes; anything else takes it as it comes. Once the content is complete,
// everything its write needs is taken, then the file is emptied and written through the descriptor of the
// first open: a plain write, so the file stays the same file and the kernel's rules, signals included, apply.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A destination being given new content.
struct replacement {
    int dest = -1;               // the destination, as opened
    int held = -1;               // the memory file that holds the content until it is complete; -1 for none
    bool regular = false;        // the destination is a regular file
    bool emptied = false;        // the destination has been emptied
    bool plain_failure = false;  // a failure ends as the plain open would: emptied, holding what arrived
    void* piece = nullptr;       // the buffer that moves content into the destination, if taken
};

// Bytes of the buffer that moves content into the destination.
constexpr size_t REPLACE_PIECE = 1 << 20;

// One memory cgroup's limits and use in bytes.
struct cgroup_memory {
    uint64_t limit = UINT64_MAX, current = 0;  // UINT64_MAX: no limit
    uint64_t high = UINT64_MAX;                // cgroup v2's memory.high, past which it throttles; UINT64_MAX: none
};

// True when content of len bytes may be held in memory: it takes at most half of the room, the least of the
// available bytes and, for each cgroup, the lower of its limit and high less its use.
bool replace_can_hold(uint64_t len, uint64_t available, const std::vector<cgroup_memory>& groups);

// Reads g from prefix ("DIR/memory.") + v2's max, high and current, or v1's files: true when limit and use read.
bool read_cgroup_memory(const std::string& prefix, bool v2, cgroup_memory& g);

// Opens path with flags (O_RDWR or O_WRONLY, O_NOFOLLOW where wanted; created with mode 0666, kept off
// descriptors 0-2): 0, or -1 with errno set by the open.
int replace_open(replacement& r, const char* path, int flags);

// The descriptor that content of len bytes is written to: the memory file that holds it, or the
// destination itself (emptied now when it is a regular file); -1 with errno set.
int replace_hold(replacement& r, uint64_t len);

// Takes the piece (populated) when the write copies, then empties a regular destination: 0, or -1 with errno set.
int replace_begin(replacement& r, bool copies);

// Closes everything, gives back what replace_begin took: 0, or -1 with errno set for a lost write.
int replace_end(replacement& r);

// Gives the destination the held content (replace_begin, the copy, replace_end): 0, or -1 with errno set;
// where the copy cannot begin, a plain_failure destination is emptied all the same.
int replace_commit(replacement& r);

// Gives the destination the n bytes as its whole content, as replace_commit does: 0, or -1 with errno set.
int replace_all_with(replacement& r, const void* buf, size_t n);

// Drops the content and closes everything; a destination whose content was held stays as it was, unless it
// is plain_failure: then it is given what arrived, as replace_commit gives it.
void replace_abort(replacement& r);
