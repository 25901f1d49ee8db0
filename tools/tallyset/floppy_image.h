// FAT12 floppy disk images of a disk's files, made with mtools (Debian's
// mtools package), as DOSBox mounts them with imgmount and as a real
// floppy is written from them.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace tallyset {

struct ImageFile {
    std::string host_path;  // the bytes
    std::string dos_name;   // its 8.3 name in the image's root, upper case
};

// Whether a text can be a volume label: at most 11 characters of those a
// DOS name takes, and spaces not first.
bool valid_volume_label(const std::string& label);

// Writes path (which must not exist) as a freshly formatted image of the
// PC format of kb kilobytes (360, 720, 1200, 1440) with the volume label
// and serial number, holding files in its root with their modification
// times. False with the reason, nothing left at path, when mtools is
// missing or fails (the files not fitting among them).
bool make_floppy_image(const std::string& path, uint32_t kb, const std::string& label, uint32_t serial,
                       const std::vector<ImageFile>& files, std::string* error);

}  // namespace tallyset
