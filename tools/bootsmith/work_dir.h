// The private directory that holds every staging and working file of one run.
#pragma once
#include <string>

// Path of the private directory, made on first use under TMPDIR (else /tmp); 0 or BS_OPEN_FAILED after a message.
int work_dir_path(std::string& path);
// True, with its path, when the private directory has been made.
bool work_dir_made(std::string& path);
// Creates path anew for reading and writing (mode 0600, never through a link); descriptor or -1.
int work_file_create(const std::string& path);
// Removes the private directory and everything left in it; nothing when it was never made.
void work_dir_remove();
