// Keystrokes: from host input bytes to the BIOS character/scan code words
// that the keyboard interrupt stores in the keyboard buffer.
//
// A terminal sends ordinary characters as themselves and function and
// cursor keys as escape sequences (CSI "ESC [", SS3 "ESC O", the Linux
// console's "ESC [ [ A"). KeyDecoder takes the bytes one at a time and gives
// the keys they stand for: ordinary characters with the US keyboard's scan
// code, extended keys with character 0. An ESC that no '[' or 'O' follows is
// the ESC key; one that nothing follows is resolved by resolve_pending()
// once the caller's short delay has passed. CTRL-C (byte 03h) is the
// CTRL-BREAK key.
#pragma once

#include <stdint.h>

#include <vector>

namespace platform::host::pc {

namespace key {
// Scan codes of the extended keys (character code 0).
enum Scan : uint8_t {
    f1 = 0x3B, f2 = 0x3C, f3 = 0x3D, f4 = 0x3E, f5 = 0x3F,
    f6 = 0x40, f7 = 0x41, f8 = 0x42, f9 = 0x43, f10 = 0x44,
    home = 0x47, up = 0x48, page_up = 0x49, left = 0x4B, right = 0x4D,
    end = 0x4F, down = 0x50, page_down = 0x51, insert = 0x52, del = 0x53,
    shift_tab = 0x0F,
    ctrl_left = 0x73, ctrl_right = 0x74, ctrl_end = 0x75, ctrl_page_down = 0x76,
    ctrl_home = 0x77, ctrl_page_up = 0x84, f11 = 0x85, f12 = 0x86,
    ctrl_f4 = 0x61,
};
constexpr uint16_t extended(uint8_t scan) { return static_cast<uint16_t>(scan << 8); }
constexpr uint16_t enter = 0x1C0D;
constexpr uint16_t escape = 0x011B;
constexpr uint16_t backspace = 0x0E08;
constexpr uint16_t ctrl_break = 0x0000;  // what the BIOS stores for CTRL-BREAK
// CTRL-F4 changes the disks of the drives that have disk sets, as in
// DOSBox (pc_console.h); the PC takes it, no program sees it.
constexpr uint16_t disk_change = extended(ctrl_f4);
}  // namespace key

// The word the keyboard interrupt stores for an ASCII character typed on a
// US keyboard (control characters as CTRL with the letter). Bytes from 80h
// on (typed with ALT and the keypad) get scan code 0.
uint16_t key_for_character(uint8_t ch);

struct KeyEvent {
    bool is_break;  // CTRL-BREAK (CTRL-C): key is 0
    uint16_t key;
};

class KeyDecoder {
public:
    // lf_is_enter: a line feed is ENTER (input from a file or pipe); otherwise
    // it is CTRL-ENTER (CTRL-J on a terminal). utf8: bytes from 80h on form
    // UTF-8 characters, taken back to code page 437 through the glyph table;
    // otherwise each such byte is the code page 437 character itself.
    KeyDecoder(bool lf_is_enter, bool utf8) : lf_is_enter_(lf_is_enter), utf8_(utf8) {}

    void feed(uint8_t byte, std::vector<KeyEvent>& out);
    // True while an ESC or an unfinished sequence waits for more bytes.
    bool pending() const { return state_ != State::ground; }
    // No more bytes came in time (or input ended): a lone ESC is the ESC
    // key; a cut sequence is dropped.
    void resolve_pending(std::vector<KeyEvent>& out);

private:
    enum class State { ground, escape, csi, ss3, linux_fkey, utf8 };
    void finish_csi(uint8_t final_byte, std::vector<KeyEvent>& out);
    void finish_ss3(uint8_t final_byte, std::vector<KeyEvent>& out);
    void ordinary(uint8_t byte, std::vector<KeyEvent>& out);

    bool lf_is_enter_;
    bool utf8_;
    State state_ = State::ground;
    std::vector<int> params_;
    int param_ = -1;
    uint32_t codepoint_ = 0;
    int utf8_left_ = 0;
};

}  // namespace platform::host::pc
