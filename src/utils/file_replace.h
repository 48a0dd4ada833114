// Giving a file new content, one file at a time per process.
//
// replace_open decides how, from facts about the destination (choose_replace_way):
// - rename: the content is staged in a new file in the destination's directory and, once complete, takes
//   the destination's name. Used for a missing destination and for a regular file with one link that is
//   not a mount point. The new file gets the old one's owner, mode and extended attributes (a new
//   destination: mode 0666 less the creation mask); where they cannot all be kept, the staged content is
//   copied in instead.
// - copy: the content is staged the same way and, once complete, copied over the destination, which keeps
//   its inode: a regular file with other links, or one mounted over its name.
// - in_place: the content is written into the destination itself, as a plain open-and-truncate would, but
//   the destination is emptied only when the first data is ready to be written, so that a writer that
//   never starts leaves the old content. Used for anything that is not a regular file (a device, a FIFO),
//   for a symbolic link to nothing (its target is created), and wherever staging is not possible: no new
//   file can be made in the directory, or its file system has no room for the new content beside the old.
// A staged file has no name (O_TMPFILE) where the file system allows it, so nothing of it survives even
// SIGKILL; elsewhere it has a hidden name ".replace-XXXXXX" beside the destination, which handlers for
// SIGINT, SIGTERM and SIGHUP remove before the process ends with the signal (a program with its own
// handlers for them calls replace_remove_temp from those). Staged content that is dropped leaves the
// destination exactly as it was. A destination given through a symbolic link is the link's target;
// REPLACE_NOFOLLOW refuses a link instead (ELOOP).
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// How new content reaches a destination.
enum class replace_way {
    rename,    // staged, then renamed over the destination (or linked as a new one)
    copy,      // staged, then copied into the destination, which stays the same file
    in_place,  // written into the destination itself
};

// What the choice looks at.
struct replace_facts {
    bool exists;        // the name leads to a file
    bool dangling;      // the name is a symbolic link that leads nowhere
    mode_t mode;        // the file's type and mode
    nlink_t links;      // its link count
    bool mount_root;    // a file is mounted over the name
    bool temp_made;     // a new file could be made in the destination's directory
    uint64_t room;      // bytes free for new files on that directory's file system
    uint64_t block;     // that file system's allocation unit
    uint64_t old_len;   // the destination's length (0 when missing)
    uint64_t new_len;   // the length of the new content
};

// The way for the facts: in place unless staging is possible and has room; then rename where that keeps
// the file the same (missing, or a regular file with one link that is not a mount point), else copy.
replace_way choose_replace_way(const replace_facts& f);

// replace_open flag: refuse a destination that is a symbolic link.
constexpr int REPLACE_NOFOLLOW = 1;

// Starts giving path new content of about new_len bytes: a descriptor (never 0, 1 or 2, close-on-exec)
// to write it to, or -1 with errno set (the destination untouched).
int replace_open(const char* path, uint64_t new_len, int flags);

// Writes all n bytes of new content at fd's position; the first call empties an in-place destination.
// 0, or -1 with errno set.
int replace_write(int fd, const void* buf, size_t n);

// Empties an in-place destination now, for writers that place data by offset; 0, or -1 with errno set.
int replace_start(int fd);

// Puts the complete content in its place and closes fd: 0, or -1 with errno set (a staged content that
// could not be put in place is dropped and the destination keeps its old content).
int replace_commit(int fd);

// Writes the n bytes as the whole new content and puts it in place (replace_write, then replace_commit; the
// content is dropped when the write fails); fd is closed either way. 0, or -1 with errno set.
int replace_all_with(int fd, const void* buf, size_t n);

// Drops the new content and closes fd: a staged one leaves the destination as it was; an in-place one
// keeps what was written (the destination is untouched when nothing was).
void replace_abort(int fd);

// Drops the new content like replace_abort, except that a regular file written in place is emptied rather
// than left holding part of it; 0, or -1 with errno set when it could not be emptied (fd is closed either way).
int replace_abort_emptied(int fd);

// Removes the named staging file of the replacement in progress, if any; async-signal-safe.
void replace_remove_temp();
