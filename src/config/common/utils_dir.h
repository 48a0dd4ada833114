// Directory listing, text tables and pointer slot arrays of the utility library.
#pragma once

// Directory entry type code for the type flags (1 regular file, 2 symbolic link, 4 directory).
int entry_type_code(int flags);

// New array of "dir/name" texts of the entries of the type, hidden names skipped (none when nothing matched);
// status 0 when the whole directory was listed, 1 on failure (a partial list after an allocation failure).
char** list_directory_entries(const char* dir, int len, int flags, int* count, int* status);

// New text padded with blanks (or cut) to the first column stop not below its length (trailing blanks ignored when
// trim).
char* pad_to_column(const char* text, const int* stops, int n, int trim);

// New array of the texts with their second column (after the first blank) aligned; none for count 0.
char** align_after_first_word(char* const* texts, int count);

// Empties every slot.
void clear_slots(void** slots, int count);

// Stores the pointer in the first empty slot, or prints a message when none is empty.
void put_in_free_slot(void** slots, int count, void* ptr);

// Removes the first slot holding the pointer and closes the gap.
void remove_from_slots(void** slots, int count, void* ptr);
