// The record of one bootsmith run: what the command line collects, and the build's state.
#pragma once
#include <sys/stat.h>
#include <string>

#include "ini_dict.h"

// Everything the command line collects and the build uses.
struct bootsmith_run {
    std::string source_path;   // first argument, resolved
    int source_fd = -1;        // open source image
    struct stat source_st {};  // the source's identity
    ini_dict* keys = nullptr;  // key dictionary (first -k on)
    bool key_seen = false;     // a -k was stored
    // Which side wins when the build merges the keys with the configuration text (the staged -c file, or the
    // image's own): on when the first -k came before any -c, and then the configuration's values win; off when a
    // -c came first, and then the keys' values win.
    bool keys_before_config = false;
    std::string staged_config;  // staged -c copy, empty without -c
    std::string welcome_path, theme_path, primary_dest, secondary_dest;
    bool force = false, dump_config = false, extract = false, log_device = false;
    int section_index = 0;
    // build state
    bool names_formed = false;
    std::string primary_work, secondary_work;
    int primary_fd = -1, secondary_fd = -1;
    ini_dict* primary_dict = nullptr;
};
