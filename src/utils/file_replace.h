// Giving a file new content, one file at a time per process.
//
// Staging is an extra safety: the write succeeds wherever a plain open of the name for reading and writing,
// created with mode 0666 and emptied, would, and fails only where that open fails.
//
// replace_open first opens the name as the plain open does (without emptying it). Anything that is not a
// regular file (a pipe, a terminal, a device, /dev/stdout, /dev/fd/N) is written in place through that
// descriptor, and its name is never resolved. For a regular file or a missing one, the directory that holds
// the name is found through descriptors: the name's own directory as given, or, for a symbolic link, the
// directory of the file the link leads to, followed link by link (never through /proc's descriptor links).
// Where it cannot be found, the file is written in place. Then choose_replace_way decides from the facts:
// - rename: the content is staged in a new file in that directory and, once complete, takes the name. Used
//   for a missing destination and for a regular file with one link that is not a mount point. The staged
//   file of an existing destination gets its owner, mode, extended attributes (ACLs among them, and none
//   that the destination lacks) and user-settable inode flags (chattr's no-dump, no-atime and the like);
//   where one of them cannot be kept, the content is copied in instead. A new destination gets what the
//   plain open gives it: mode 0666 less the creation mask, or the directory's default ACL.
// - copy: the content is staged the same way and, once complete, copied into the destination, which keeps
//   its inode: a regular file with other links, one mounted over its name, or one in an append-only
//   directory (where a name can be made but not replaced or removed). The destination is emptied before the
//   copy, so that a copy that fails part-way leaves it holding a prefix of the new content alone (what was
//   written), never new bytes over old ones.
// - in_place: the content is written into the destination itself, as the plain open would, but the
//   destination is emptied only when the first data is ready to be written, so that a writer that never
//   starts leaves the old content. Used for anything but a regular file, for a symbolic link to nothing (its
//   target is created), and wherever staging is not possible: no new file can be made in the directory, its
//   file system has no room for the new content beside the old, or a staged file there would have a name
//   that could not be removed (an append-only directory without unnamed files).
// A staged file has no name (O_TMPFILE) where the file system allows it, so nothing of it survives even
// SIGKILL; elsewhere it has a hidden name ".replace-XXXXXXXX" beside the destination, which handlers for the
// ending signals remove before the process ends with the signal (a program with its own handlers for them
// calls replace_remove_temp from those). Staged content that is dropped leaves the destination as it was.
//
// Where a step of staging fails, the write goes on as the plain open would have gone on at that point:
// - the staged file cannot be written for want of room (ENOSPC, EDQUOT: the data fits but not the file
//   system's own blocks for a second copy) or synced for want of room: the destination is emptied, the
//   staged content is moved into it from its end while the staged file is cut behind it (so its blocks are
//   freed as they are taken), and writing goes on in place through the same descriptor;
// - the staged file cannot be linked in (neither directly nor through /proc) or renamed over the
//   destination, or the destination's identity cannot be given to it: the staged content is copied into the
//   destination (created by the plain open when missing), as the copy way does;
// - a copy into the destination that runs out of room starts again as a move from the end.
// Every name the module made is removed before it falls back.
// REPLACE_NOFOLLOW refuses a destination that is a symbolic link (ELOOP).
#pragma once
#include <sys/types.h>

#include <csignal>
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
    bool exists;           // the name leads to a file
    bool dangling;         // the name is a symbolic link that leads nowhere
    mode_t mode;           // the file's type and mode
    nlink_t links;         // its link count
    bool mount_root;       // a file is mounted over the name
    bool dir_append_only;  // the directory holding the name takes new names but keeps every name it has (chattr +a)
    bool temp_made;        // a new file could be made in that directory
    bool temp_unnamed;     // that new file has no name (it can be linked in without a name to remove)
    uint64_t room;         // bytes free for new files on that directory's file system
    uint64_t block;        // that file system's allocation unit
    uint64_t old_len;      // the destination's length (0 when missing)
    uint64_t new_len;      // the length of the new content
};

// The way for the facts: in place unless staging is possible, has room and leaves no name that cannot be
// removed; then rename where that keeps the file the same (missing, or a regular file with one link that is
// not a mount point, in a directory whose names can be replaced), else copy.
replace_way choose_replace_way(const replace_facts& f);

// The signals whose default action ends the process, one list for every handler that cleans up.
inline constexpr int REPLACE_ENDING_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,   SIGALRM,
                                                 SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF};

// Number of ending signals.
inline constexpr int REPLACE_ENDING_COUNT = int(sizeof REPLACE_ENDING_SIGNALS / sizeof REPLACE_ENDING_SIGNALS[0]);

// Installs handler (every ending signal held while it runs) for each ending signal whose action is still the
// default one: an ignored signal stays ignored, another handler stays in place. caught (null, or one entry
// per ending signal) tells which ones got it.
void replace_catch_signals(void (*handler)(int), bool* caught);

// The set of the ending signals, for holding them with sigprocmask.
sigset_t replace_ending_set();

// replace_open flag: refuse a destination that is a symbolic link.
constexpr int REPLACE_NOFOLLOW = 1;

// Starts giving path new content of about new_len bytes: a descriptor (never 0, 1 or 2, close-on-exec)
// to write it to, or -1 with errno set (the destination untouched).
int replace_open(const char* path, uint64_t new_len, int flags);

// Writes all n bytes of new content at fd's position; the first call empties an in-place destination.
// 0, or -1 with errno set.
int replace_write(int fd, const void* buf, size_t n);

// Writes all n bytes at offset at (fd's position unused), falling back to the destination itself where
// staged content runs out of room; any other descriptor is written as it is. 0, or -1 with errno set.
int replace_write_at(int fd, const void* buf, size_t n, off_t at);

// Empties an in-place destination now, for writers that place data by offset; 0, or -1 with errno set.
int replace_start(int fd);

// Puts the complete content in its place and closes fd: 0, or -1 with errno set (a staged content that
// could not be put in place is dropped and the destination keeps its old content, except after a copy that
// failed part-way: then it holds a prefix of the new content).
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
