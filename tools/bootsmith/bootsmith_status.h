// bootsmith's results: the statuses its steps give and its exit statuses.
#pragma once

// A step's status; the run ends with the first failing step's status as its exit status.
enum bs_status : int {
    BS_OK = 0,
    BS_USAGE = 10,              // the usage text was written (also for a refused option)
    BS_READ_FAILED = 11,        // a read failed or came short
    BS_WRITE_FAILED = 12,       // a write failed or came short (also a failed key copy to the secondary)
    BS_OPEN_FAILED = 13,        // a file cannot be opened or created (also an unusable destination folder)
    BS_BAD_KEY_OPTION = 15,     // a -k argument that is no key=value, or an entry that no configuration line holds
    BS_SECTION_TOO_SMALL = 16,  // a file does not fit its section
    BS_SEEK_FAILED = 17,        // a position cannot be set (also an empty image to pad)
    BS_OUT_OF_MEMORY = 20,      // the section extraction's buffer cannot be had
    BS_COPY_FAILED = 22,        // a staged configuration, theme file or final image cannot be made
    BS_NAMES_FAILED = 24,       // the work image names cannot be formed
    BS_PATH_UNRESOLVED = 26,    // the source image path cannot be resolved
    BS_IMAGE_REFUSED = 27,      // an image cannot be opened or created, or the source already has a configuration
    BS_KEY_NOT_STORED = 29,     // a key cannot be stored in the secondary's configuration
    BS_ENDS_WITH_USAGE = -10,   // no exit status: a -k was refused with the usage text; the run ends with BS_USAGE
};
