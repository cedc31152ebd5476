// Names of the temporary files and folders the web commands make: unique per
// process and moment, in the temporary folder.
#pragma once

#include <filesystem>
#include <string>

namespace qv::web {

// $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path temp_folder();

// "<pid>-<nanoseconds since the epoch>" (0 before the epoch).
std::string unique_stamp();

}  // namespace qv::web
