// Small helpers for the installer's tests: texts from strings and back, and
// settings blocks built around a given slot.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "installer/settings.h"
#include "installer/settings_block.h"
#include "installer/text.h"

namespace installer_testing {

inline installer::Text text(const std::string& s) {
    installer::Text t;
    installer::text_clear(t);
    (void)installer::text_append(t, reinterpret_cast<const uint8_t*>(s.data()),
                                 static_cast<uint16_t>(s.size()));
    return t;
}

inline std::string str(const installer::Text& t) {
    return std::string(reinterpret_cast<const char*>(t.bytes), t.length);
}

// The shipped settings block with its slot replaced (padded with spaces to
// 130 bytes when shorter).
inline std::vector<uint8_t> block_with_slot(std::string slot) {
    slot.resize(installer::record_slot_size, ' ');
    std::vector<uint8_t> block(installer::settings_block.bytes,
                               installer::settings_block.bytes + installer::settings_block_size);
    for (size_t i = 0; i < slot.size(); ++i) {
        block[installer::record_slot_offset + i] = static_cast<uint8_t>(slot[i]);
    }
    return block;
}

// A record made of the ten given fields, each followed by the separator.
inline std::string record_of(const std::vector<std::string>& fields) {
    std::string r;
    for (const std::string& f : fields) r += f + "\xB3";
    return r;
}

// The shipped record's fields.
inline std::vector<std::string> shipped_fields() {
    return {" Type SCRIBTEK (and press ENTER) to start...", "1", "", "Y", "SCRIBX.EXE", "400000",
            "", "0", "15", "C:\\SCRIBX"};
}

}  // namespace installer_testing

#include "installer/run.h"
#include "tests/support/fake_services.h"

namespace installer_testing {

// Runs the installer with the given settings block until it exits; gives the
// exit code, or -1 when the fake aborted it.
inline int run_installer(test_support::FakeServices& dos, const std::vector<uint8_t>& block) {
    try {
        installer::run_installation(dos, block.data(), static_cast<uint16_t>(block.size()));
    } catch (const test_support::ProgramExit& e) {
        return e.code;
    } catch (const test_support::FakeAbort&) {
        return -1;
    }
}

}  // namespace installer_testing
