// Names of the work and final images, and the refusal of outputs that are the source or each other.
#pragma once
#include <sys/stat.h>
#include <string>

// Work names "<dir>/<base>.p" and "<dir>/<base>.s" (a base holding ".img.p" keeps it for the primary and has
// ".img.s" for the secondary), before the process id; 0 or BS_NAMES_FAILED after a message.
int make_work_image_names(const std::string& source, const std::string& dir, std::string& primary,
                          std::string& secondary);
// A work image's name as the final image takes it: the work path's last component without its last '.' and
// what follows (the process id).
std::string work_image_stem(const std::string& work_path);
// The final image path: dest, or (empty dest) the work image's stem, in the current directory.
std::string final_image_name(const std::string& dest, const std::string& work_stem);
// The final image paths a build from the source path would write, with the -p and -s paths (empty when not
// given); false when the source path has no last component.
bool final_image_names(const std::string& source, const std::string& primary_dest, const std::string& secondary_dest,
                       std::string& primary, std::string& secondary);
// The path that a symbolic link at link_path with the given target leads to: the target when it is absolute, else
// the target in the link's own directory.
std::string link_target_path(const std::string& link_path, const std::string& target);
// 0 when neither output is the source (st) nor the other output, each taken where a write to it lands (at the end
// of its chain of symbolic links, whether or not that file exists yet); BS_IMAGE_REFUSED after a message
// otherwise.
int check_outputs_distinct(const struct stat& source, const std::string& primary, const std::string& secondary);
