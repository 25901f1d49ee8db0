// Whole-file reading and writing for the tool's commands. A file the tool
// makes is written beside its final name and renamed into place, so a
// failure (a full disk, an interrupted run) never leaves half a file under
// the name the user asked for.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tallyset {

// Reads the whole file; on failure gives false with errno set.
bool read_file(const std::string& path, std::vector<uint8_t>& out);

// Writes bytes as path with the given permissions. "-" writes to standard
// output. On failure gives false and a description in *error.
bool replace_file(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode,
                  std::string* error);

}  // namespace tallyset
