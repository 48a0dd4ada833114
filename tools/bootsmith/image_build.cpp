/*
 * Builds the primary and secondary images in private work files, then copies them to their
 * destinations. run_build creates the primary from the source, pads it and writes its log magic,
 * then derives the secondary from it. It then adds the welcome text, the -c configuration and the
 * theme to the primary (the theme also to the secondary), merges the -k keys into the primary's
 * configuration and copies the listed "tulm" keys across. check_build_inputs runs before the
 * build; build_cleanup runs after it and uses the run's fds, dictionaries and names_formed to know
 * what to release.
 */
#include "image_build.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "boot_image.h"
#include "bootsmith_msg.h"
#include "bootsmith_status.h"
#include "config_section.h"
#include "file_replace.h"
#include "image_file.h"
#include "image_names.h"
#include "ini_parser.h"
#include "work_dir.h"

namespace {

// The secondary is copied from the primary after padding and log magic but before the welcome, -c
// and theme steps, so of those it receives only the theme.
int build_secondary_image(int primary, int secondary) {
    int status = copy_image_file(secondary, primary);
    if (status) {
        bs_error(933, "cannot copy file.[err = %d]", status);
        return status;
    }
    status = pad_image(secondary);
    if (status) {
        bs_error(938, "failed to zero pad image file.[err = %d]", status);
        return status;
    }
    ini_dict* dict = nullptr;
    status = load_config_dictionary(secondary, dict);
    if (status) {
        bs_error(944, "cannot load config section from file.[err = %d]", status);
        return status;
    }
    // Gives the dictionary a valueless "tulm" entry, which the dump and check_dump_lines treat as
    // a section line, so the "tulm:" keys copied in later are written.
    ini_dict_set(dict, "tulm", nullptr);
    status = write_dictionary_to_section(dict, secondary, {953, "failed to dump ini to temp file.[err = %d]"},
                                         {959, "failed to dump config section to image.[err = %d]"});
    ini_free(dict);
    // The log magic is written after the configuration section.
    return status ? status : write_log_magic(secondary);
}

int create_final_image(const std::string& dest, const std::string& work_path) {
    std::string name = final_image_name(dest, work_image_stem(work_path));
    // The work image already holds the whole content: the final image keeps its previous content until the
    // copy starts, then is emptied and written as a plain write.
    replacement out;
    if (replace_open(out, name.c_str(), O_RDWR) != 0) {
        int e = errno;
        bs_error(1053, "cannot create image file: %s %d: [%s]", name.c_str(), e, strerror(e));
        return BS_IMAGE_REFUSED;
    }
    int in = open(work_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        replace_abort(out);
        bs_error(1059, "cannot open image file: %s", work_path.c_str());
        return BS_IMAGE_REFUSED;
    }
    // The copy's piece is taken before the image is emptied: without it the previous image stays.
    int status = BS_WRITE_FAILED;
    // The copy runs only when replace_begin succeeds. A missing piece buffer gets its own message;
    // other replace_begin failures leave status at BS_WRITE_FAILED.
    if (replace_begin(out, true) == 0)
        status = copy_image_through(out.dest, in, static_cast<char*>(out.piece), REPLACE_PIECE);
    else if (!out.piece)
        bs_error(919, "cannot write to image file");
    close(in);
    // An image that did not receive all its bytes must not look like a finished one.
    if (status && out.emptied && ftruncate(out.dest, 0) != 0)
        bs_error(1065, "cannot empty the unfinished image %s", name.c_str());
    // A failed replace_end turns a finished copy into a write failure. Every failure leaves this
    // function as BS_COPY_FAILED after message 1064.
    if (replace_end(out) != 0 && status == 0) status = BS_WRITE_FAILED;
    if (status) {
        bs_error(1064, "cannot copy file.[err = %d]", status);
        return BS_COPY_FAILED;
    }
    return 0;
}

// Closes a work image; 0, or BS_WRITE_FAILED when the close reports a lost write.
int close_work_image(int& fd) {
    // fd is set to -1 either way, so build_cleanup does not close it a second time.
    bool ok = close_checked(fd);
    fd = -1;
    if (ok) return 0;
    bs_error(919, "cannot write to image file");
    return BS_WRITE_FAILED;
}

// A failed step's message with its status, passed through.
int step_failed(int number, const char* text, int status) {
    bs_error(number, text, status);
    return status;
}

int merge_keys(bootsmith_run& run) {
    // merged is either run.keys or run.primary_dict, and build_cleanup frees both. Number 0 keeps
    // the dump step silent, so only a failed section write has a message.
    ini_dict* merged = merge_keys_and_config(run.keys, run.primary_dict, run.keys_before_config);
    return write_dictionary_to_section(merged, run.primary_fd, {0, ""},
                                       {1224, "dumping config section to image failed.[err = %d]"});
}

}  // namespace

int check_build_inputs(const bootsmith_run& run) {
    // The distinctness check below runs only when final_image_names forms both names.
    if (!run.force && image_has_config(run.source_path) != 0) {
        bs_error(877, "The image file already has configuration section.");
        return BS_IMAGE_REFUSED;
    }
    std::string primary, secondary;
    if (final_image_names(run.source_path, run.primary_dest, run.secondary_dest, primary, secondary))
        return check_outputs_distinct(run.source_st, primary, secondary);
    return 0;
}

int run_build(bootsmith_run& run) {
    std::string dir;
    int status = work_dir_path(dir);
    if (!status) status = make_work_image_names(run.source_path, dir, run.primary_work, run.secondary_work);
    if (status) {
        bs_error(1131, "cannot create destination image name.[err = %d]", status);
        return status;
    }
    // The process id suffix keeps the work images of concurrent runs apart.
    std::string pid = "." + std::to_string(getpid());
    run.primary_work += pid;
    run.secondary_work += pid;
    // Set before the files exist, so cleanup tries to remove both names even after an early
    // failure.
    run.names_formed = true;

    run.primary_fd = work_file_create(run.primary_work);
    if (run.primary_fd < 0) {
        bs_error(1141, "cannot create primary image file: %s", run.primary_work.c_str());
        return BS_OPEN_FAILED;
    }
    status = copy_image_file(run.primary_fd, run.source_fd);
    if (status) return step_failed(1146, "cannot copy file. [err = %d]", status);
    // The source is closed once copied; -1 keeps build_cleanup from closing it again.
    close(run.source_fd);
    run.source_fd = -1;
    status = pad_image(run.primary_fd);
    if (status) return step_failed(1155, "failed pad primary image with zeros.[err = %d]", status);
    status = write_log_magic(run.primary_fd);
    if (status) return status;

    run.secondary_fd = work_file_create(run.secondary_work);
    if (run.secondary_fd < 0) {
        bs_error(1164, "cannot open secondary image for writing");
        return BS_OPEN_FAILED;
    }
    status = build_secondary_image(run.primary_fd, run.secondary_fd);
    if (status) return step_failed(1169, "failed creating secondary image.[err = %d]", status);

    if (!run.welcome_path.empty() && (status = write_welcome_section(run.primary_fd, run.welcome_path)))
        return step_failed(1178, "dumping welcome text section to image.[err = %d]", status);
    if (!run.staged_config.empty() && (status = write_config_section(run.primary_fd, run.staged_config)))
        return step_failed(1187, "dumping config section to image.[err = %d]", status);
    if (!run.theme_path.empty()) {
        // Read once for both images, so that a theme from a pipe reaches the secondary too.
        std::vector<unsigned char> theme;
        if ((status = read_theme_file(run.theme_path, theme)) || (status = write_theme_section(run.primary_fd, theme)))
            return step_failed(1196, "dumping theme file to primary image.[err = %d]", status);
        if ((status = write_theme_section(run.secondary_fd, theme)))
            return step_failed(1201, "dumping theme file to secondary image.[err = %d]", status);
    }

    // Loaded after the welcome, -c and theme writes, so the -k keys merge with the -c
    // configuration when one was given.
    if ((status = load_config_dictionary(run.primary_fd, run.primary_dict)))
        return step_failed(1209, "cannot load config section from file.[err = %d]", status);
    if (run.keys && (status = merge_keys(run))) return status;
    // Freed and reloaded because the merge changed the section on disk. The reload reads back
    // exactly what was written, with or without -k.
    ini_free(run.primary_dict);
    run.primary_dict = nullptr;

    if ((status = load_config_dictionary(run.primary_fd, run.primary_dict)))
        return step_failed(1233, "cannot load config section from file.[err = %d]", status);
    // An entry that no line holds keeps its own status; every other failure of the copy is a failed write.
    if ((status = copy_keys_to_secondary(run.primary_dict, run.secondary_fd)))
        return status == BS_BAD_KEY_OPTION ? status : BS_WRITE_FAILED;

    // The destination folders are checked before the work images are closed and copied, so a
    // missing folder stops the run before any final image is touched.
    if (check_dest_folder(run.primary_dest) != 0 || check_dest_folder(run.secondary_dest) != 0) return BS_OPEN_FAILED;
    if ((status = close_work_image(run.primary_fd)) || (status = close_work_image(run.secondary_fd))) return status;
    // The primary's final image is written first. A failure on the secondary leaves the new
    // primary in place.
    if ((status = create_final_image(run.primary_dest, run.primary_work))) return status;
    if ((status = create_final_image(run.secondary_dest, run.secondary_work))) return status;
    printf("Image updated successfully\n");
    return 0;
}

void build_cleanup(bootsmith_run& run) {
    ini_free(run.keys);
    ini_free(run.primary_dict);
    // Nulled so that the pointers no longer point at freed dictionaries.
    run.keys = run.primary_dict = nullptr;
    for (int* fd : {&run.source_fd, &run.primary_fd, &run.secondary_fd}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    std::string dir;
    // Removes the temporary INI file named for this process. A work directory that was never made
    // is reported the same way as a failed removal.
    if (!work_dir_made(dir) || unlink(temp_ini_name(dir).c_str()) != 0) bs_error(1286, "cannot remove temp file");
    if (run.names_formed) {
        if (unlink(run.primary_work.c_str()) != 0) bs_error(1291, "cannot remove %s", run.primary_work.c_str());
        if (unlink(run.secondary_work.c_str()) != 0) bs_error(1295, "cannot remove %s", run.secondary_work.c_str());
    }
    if (!run.staged_config.empty() && unlink(run.staged_config.c_str()) != 0)
        bs_error(1301, "cannot remove %s", run.staged_config.c_str());
}
