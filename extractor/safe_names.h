// Whether an entry's output stays inside the target directory.
//
// The output path is the target directory, the stored path (under /P) and
// the entry's name joined without separators. The target directory is the
// user's own choice and is taken as it is; what comes from the archive must
// not lead out of it, name a DOS device, or be something DOS could never
// hold as a file name.
//
// Owns: the rules below; nothing else.
//   name:  not empty; none of "\", "/", ":"; no ".."; no wildcard ("*",
//          "?"); no byte below 0x20; not dots and spaces only; not a device.
//   path + name (the part joined behind the target directory): does not
//          start with "\" or "/"; no ":" (a drive); no wildcard and no byte
//          below 0x20; no component of two or more dots only; no component
//          that is a device.
//   device: CON, AUX, NUL, PRN, COM1 to COM9, LPT1 to LPT9, in any case,
//          with or without an extension (trailing spaces of the base ignored).
#pragma once

#include <stdint.h>

namespace extractor {

uint8_t is_device_name(const char* component, uint16_t length);

uint8_t entry_name_is_safe(const char* name);

// path may be empty; the two are checked as the one text they make.
uint8_t joined_path_is_safe(const char* path, const char* name);

}  // namespace extractor
