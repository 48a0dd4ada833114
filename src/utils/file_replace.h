// Giving a file new content that it takes only once the content is complete.
//
// replace_open opens the destination as the writer's plain open does (created with mode 0666), except that
// it does not empty it; only where that open fails for want of room (an overlay copying the old file up)
// is the emptying open used. Anything but a regular file takes the content as it comes. For a regular file,
// replace_hold keeps the content in an unnamed memory file until it is complete, or, where it cannot be
// held, empties the file and lets the content go in place. replace_begin and replace_end bracket the
// moment the file is given its content: signals wait meanwhile, and the file is emptied and written through
// the descriptor of the first open, so it stays the same file (owner, mode, links, attributes) and the
// kernel's rules for a write apply to it. Content dropped before replace_begin leaves the file as it was.
#pragma once
#include <signal.h>

#include <cstddef>
#include <cstdint>

// A destination being given new content.
struct replacement {
    int dest = -1;         // the destination, as opened
    int held = -1;         // the memory file that holds the content until it is complete; -1 for none
    bool regular = false;  // the destination is a regular file
    bool emptied = false;  // the destination has been emptied
    bool waiting = false;  // signals wait (between replace_begin and replace_end)
    sigset_t mask{};       // the signal mask that replace_end restores
};

// True when content of len bytes may be held in memory where avail bytes are available.
bool replace_can_hold(uint64_t len, uint64_t avail);

// Opens path with flags (O_RDWR or O_WRONLY, O_NOFOLLOW where wanted; created with mode 0666, kept off
// descriptors 0-2): 0, or -1 with errno set by the open.
int replace_open(replacement& r, const char* path, int flags);

// The descriptor that content of len bytes is written to: the memory file that holds it, or the
// destination itself (emptied now when it is a regular file); -1 with errno set.
int replace_hold(replacement& r, uint64_t len);

// Makes signals wait and empties a regular destination: 0, or -1 with errno set.
int replace_begin(replacement& r);

// Lets signals through again and closes everything: 0, or -1 with errno set when closing the destination
// reported a lost write.
int replace_end(replacement& r);

// Gives the destination the held content (replace_begin, the copy, replace_end): 0, or -1 with errno set.
int replace_commit(replacement& r);

// Gives the destination the n bytes as its whole content (replace_begin, the write, replace_end): 0, or -1
// with errno set.
int replace_all_with(replacement& r, const void* buf, size_t n);

// Drops the content and closes everything; a destination whose content was held stays as it was.
void replace_abort(replacement& r);
