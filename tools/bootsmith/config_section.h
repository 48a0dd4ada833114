// Configuration sections through the INI dictionary: load, dump, merge, key copy and -c staging.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "ini_dict.h"

// Keys of section "tulm" copied from the primary's final configuration to the secondary (62 names).
const std::string* secondary_key_list(size_t& count);
// Name of the temporary INI file inside the private directory dir.
std::string temp_ini_name(const std::string& dir);
// Loads the image's configuration section through the temporary INI file; 0 (dict set), BS_READ_FAILED,
// BS_WRITE_FAILED, BS_OPEN_FAILED or BS_SEEK_FAILED.
int load_config_dictionary(int image, ini_dict*& dict);
// Writes the INI text of dict into a fresh file at path; 0, BS_WRITE_FAILED or BS_OPEN_FAILED.
int dump_dictionary_to_file(const ini_dict* dict, const std::string& path);
// Message of a failed step: number (0 for none) and text with one %d for the status.
struct step_message {
    int number;
    const char* text;
};
// Writes dict's INI text through the temporary INI file into the image's configuration section; an entry that
// check_dump_lines refuses is refused first (BS_BAD_KEY_OPTION, without the step messages).
int write_dictionary_to_section(const ini_dict* dict, int image, const step_message& dump_failed,
                                const step_message& write_failed);
// Stores every entry of src into dst in slot order; dst takes src's values.
void merge_dictionaries(ini_dict* dst, const ini_dict* src);
// Merges the key options' dictionary and the primary's configuration into one of them and gives that one: with
// keys_before_config the configuration's values win (into keys), otherwise the keys' values win (into config).
ini_dict* merge_keys_and_config(ini_dict* keys, ini_dict* config, bool keys_before_config);
// Copies the listed keys from the primary's dictionary into the secondary image's configuration.
int copy_keys_to_secondary(const ini_dict* primary, int secondary);
// Copies one "tulm" key when the primary holds it with a value; 0 or BS_KEY_NOT_STORED.
int copy_key_to_secondary(const ini_dict* primary, ini_dict* secondary, const std::string& key);
// Stores "<section>:<key>" (lower-cased) with value; 0 or -1.
int set_section_key(ini_dict* dict, const std::string& key, const char* value, const std::string& section);
// Value of the entry, or null when it is missing or has no value.
const char* lookup_primary_key(const std::string& entry, const ini_dict* dict);
// Directory of path opened and closed again; 0, or -1 after message 1083.
int check_dest_folder(const std::string& path);
// Refuses an entry of section whose key line no form holds, with a message naming it as name (740 to 743, 745);
// 0 or BS_BAD_KEY_OPTION.
int check_key_line(const std::string& name, const char* section, const char* key, const char* value);
// Refuses a section name that no section line holds (743, 744, 746, 747); 0 or BS_BAD_KEY_OPTION.
int check_section_line(const char* name);
// Every section entry of dict, and every key entry that a dump writes (those whose section has its entry), through
// check_section_line and check_key_line in slot order; 0 or BS_BAD_KEY_OPTION.
int check_dump_lines(const ini_dict* dict);
// Copies a -c file into the private directory, one section long and ending with a line feed; sets staged_path on
// success.
int stage_config_file(const std::string& config_path, std::string& staged_path);
// Reads up to len bytes of path (any readable file, pipes included) into buf; 0, BS_READ_FAILED or
// BS_OPEN_FAILED (messages on standard output). With overflow, a buf filled without a NUL byte also reads on
// to the text's end (its first NUL byte or the file's end) and gives by how many bytes the text, ended by a
// line feed, exceeds len.
int read_file_to_buffer(const std::string& path, unsigned char* buf, size_t len, uint64_t* overflow = nullptr);
// Writes len bytes of buf into a fresh file at path; 0, BS_WRITE_FAILED or BS_OPEN_FAILED (messages on standard
// output).
int write_buffer_to_file(const std::string& path, const unsigned char* buf, size_t len);
