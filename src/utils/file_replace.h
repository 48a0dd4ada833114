// Finishing a file whose complete data was first written to a temporary file beside it: the data takes
// the destination's place and the destination keeps its identity (inode, owner, mode, other links).
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// How the data of a temporary file takes a destination's place.
enum class replace_way {
    rename,  // rename the temporary file over the destination
    copy,    // copy the data into the destination, which stays the same file
};

// What the choice looks at: the destination's status (when it exists) and the temporary file's.
struct replace_facts {
    bool exists;       // the destination exists (its name is not a dangling entry)
    mode_t mode;       // the destination's type and mode, as lstat gives them
    nlink_t links;     // its link count
    dev_t dev;         // its file system
    bool mount_root;   // it is the root of a mount (a file mounted over its name)
    dev_t temp_dev;    // the temporary file's file system
};

// Renaming is the same as rewriting only for a missing destination or a regular file with one link on
// the temporary file's file system that is not a mount point; every other destination is copied into.
replace_way choose_replace_way(const replace_facts& f);

// Creates a new temporary file (mode 0600, close-on-exec) in the directory of path; its descriptor, or -1
// with errno set. Its name goes to *temp.
int open_temp_beside(const char* path, std::string* temp);

// Puts the whole content of the temporary file (descriptor temp_fd, name temp_path, in the destination's
// directory) in place of dest, never through a symbolic link: a new dest is the temporary file renamed;
// an existing one keeps its inode, owner and mode. 0, or -1 with errno set; the temporary file is removed
// either way and temp_fd stays open.
int replace_by_temp(int temp_fd, const char* temp_path, const char* dest);

// Writes all n bytes to fd (a short write is a failure): 0, or -1 with errno set.
int write_all(int fd, const uint8_t* p, size_t n);
