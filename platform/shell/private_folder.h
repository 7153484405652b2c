#pragma once
// Folders that belong to the user who runs the service alone (a cache of copied
// pictures): made with mode 0700 and accepted only when they are real folders (not
// links), owned by that user and closed to everyone else.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform::shell {

// Makes the folder with mode 0700 (missing parents with the default mode), or
// checks the one that is there. False with the last error: ERROR_ACCESS_DENIED for
// a folder of another owner or open to others, ERROR_DIRECTORY for a link or a
// non-folder, or the file system's error.
bool create_private_folder(const std::string& path);

// A folder named `prefix` followed by six characters: the first private one of
// the user's that is there already (so that a later run finds the same), else a
// new one made with mode 0700. Its path; empty with the last error when none can
// be made.
std::string private_folder_with_prefix(const std::string& prefix);

// Whether `path` is an existing folder (a link to one counts) of the user's own
// that nobody else may write to.
bool is_own_folder(const std::string& path);

// Removes from the private folder `path` the entries of each sub-folder named in
// `sub_folders` whose names `is_ours` accepts and that were last written at least
// `min_age_seconds` ago (0: all of them), then each such sub-folder that is left
// empty. Links are removed, never followed. False with the last error when the
// folder is not private or cannot be read.
bool remove_private_files(const std::string& path, const std::vector<std::string>& sub_folders,
                          bool (*is_ours)(const std::string& name), std::int64_t min_age_seconds = 0);

// The name of the user who runs the process (the uid in decimal when it has none).
std::string current_user_name();

}  // namespace platform::shell
