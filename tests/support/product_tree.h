// A product as the disk tests make it: files by relative path ('/' between
// folders) with their bytes, written into a folder, and the data that
// fills them (tests/packer/test_data.h: random bytes do not pack, so a
// file of them takes its size on a disk).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_harness.h"
#include "tests/packer/test_data.h"

namespace test_support {

using ProductTree = std::vector<std::pair<std::string, std::string>>;

inline std::string random_text(size_t n, uint32_t seed) {
    const packer_test::Bytes b = packer_test::random_bytes(n, seed);
    return std::string(b.begin(), b.end());
}

inline std::string prose(size_t n, uint32_t seed) {
    const packer_test::Bytes b = packer_test::text(n, seed);
    return std::string(b.begin(), b.end());
}

inline void write_tree(const std::string& root, const ProductTree& tree) {
    for (const auto& [path, bytes] : tree) {
        std::filesystem::create_directories(std::filesystem::path(root + "/" + path).parent_path());
        e2e::write_file(root + "/" + path, bytes);
    }
}

// The files of a set's disks, set/DISK1 to set/DISKn, side by side in one
// folder, as a set whose self-extractors have names of their own allows.
inline void gather_disks(const std::string& set, size_t disks, const std::string& folder) {
    std::filesystem::create_directories(folder);
    for (size_t n = 1; n <= disks; ++n)
        for (const auto& e : std::filesystem::directory_iterator(set + "/DISK" + std::to_string(n)))
            std::filesystem::copy_file(e.path(), folder + "/" + e.path().filename().string());
}

// INSTALL's answers for a set of disks: ENTER takes the default target,
// the confirmation key, and ENTER for each disk after the first.
inline std::string install_keys(const std::string& confirm, size_t disks) {
    std::string keys = "\r" + confirm;
    for (size_t n = 2; n <= disks; ++n) keys += "\r";
    return keys;
}

}  // namespace test_support
