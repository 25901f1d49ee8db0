// Host input bytes to BIOS keystrokes (see keys.h).
#include "platform/host/pc/keys.h"

#include "platform/host/cp437.h"
#include "platform/control_bytes.h"

namespace platform::host::pc {

namespace {

// Scan codes of the US keyboard for the printable ASCII characters 20h..7Eh.
constexpr uint8_t printable_scan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //   ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 0 1 2 3 4 5 6 7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 8 9 : ; < = > ?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ A B C D E F G
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // H I J K L M N O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // P Q R S T U V W
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // X Y Z [ \ ] ^ _
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // ` a b c d e f g
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // h i j k l m n o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // p q r s t u v w
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // x y z { | } ~
};

uint16_t word(uint8_t scan, uint8_t ch) { return static_cast<uint16_t>(scan << 8 | ch); }

// The extended key of a "CSI number ~" sequence.
int tilde_key(int n) {
    switch (n) {
    case 1: case 7: return key::home;
    case 2: return key::insert;
    case 3: return key::del;
    case 4: case 8: return key::end;
    case 5: return key::page_up;
    case 6: return key::page_down;
    case 11: return key::f1;
    case 12: return key::f2;
    case 13: return key::f3;
    case 14: return key::f4;
    case 15: return key::f5;
    case 17: return key::f6;
    case 18: return key::f7;
    case 19: return key::f8;
    case 20: return key::f9;
    case 21: return key::f10;
    case 23: return key::f11;
    case 24: return key::f12;
    default: return -1;
    }
}

// The extended key of a sequence's final letter (CSI or SS3).
int letter_key(uint8_t final_byte) {
    switch (final_byte) {
    case 'A': return key::up;
    case 'B': return key::down;
    case 'C': return key::right;
    case 'D': return key::left;
    case 'H': return key::home;
    case 'F': return key::end;
    case 'P': return key::f1;
    case 'Q': return key::f2;
    case 'R': return key::f3;
    case 'S': return key::f4;
    default: return -1;
    }
}

// The BIOS gives function keys with SHIFT, CTRL and ALT their own scan
// codes, and the cursor keys with CTRL; other combinations are the plain key.
uint8_t with_modifier(uint8_t scan, int modifier) {
    const int bits = modifier > 1 ? modifier - 1 : 0;  // xterm: 1 + shift(1) + alt(2) + ctrl(4)
    const bool shift = bits & 1, alt = bits & 2, ctrl = bits & 4;
    if (scan >= key::f1 && scan <= key::f10) {
        const int n = scan - key::f1;
        if (alt) return static_cast<uint8_t>(0x68 + n);
        if (ctrl) return static_cast<uint8_t>(0x5E + n);
        if (shift) return static_cast<uint8_t>(0x54 + n);
        return scan;
    }
    if (ctrl) {
        switch (scan) {
        case key::left: return key::ctrl_left;
        case key::right: return key::ctrl_right;
        case key::home: return key::ctrl_home;
        case key::end: return key::ctrl_end;
        case key::page_up: return key::ctrl_page_up;
        case key::page_down: return key::ctrl_page_down;
        default: break;
        }
    }
    return scan;
}

}  // namespace

uint16_t key_for_character(uint8_t ch) {
    switch (ch) {
    case 0x00: return word(0x03, 0x00);  // CTRL-@ (CTRL-2)
    case platform::backspace: return key::backspace;
    case 0x09: return word(0x0F, 0x09);
    case platform::carriage_return: return key::enter;
    case platform::escape: return key::escape;
    case 0x1C: return word(0x2B, 0x1C);  // CTRL-backslash
    case 0x1D: return word(0x1A, 0x1D);  // CTRL-]
    case 0x1E: return word(0x07, 0x1E);  // CTRL-6
    case 0x1F: return word(0x0C, 0x1F);  // CTRL-minus
    case 0x7F: return word(0x0E, 0x7F);  // CTRL-backspace
    default: break;
    }
    if (ch < 0x20) return word(printable_scan['@' + ch - 0x20], ch);  // CTRL and a letter
    if (ch < 0x7F) return word(printable_scan[ch - 0x20], ch);
    return word(0, ch);
}

void KeyDecoder::ordinary(uint8_t byte, std::vector<KeyEvent>& out) {
    if (byte == 0x03) {
        out.push_back(KeyEvent{true, key::ctrl_break});
        return;
    }
    uint16_t k;
    if (byte == platform::line_feed) {
        k = lf_is_enter_ ? key::enter : word(0x1C, platform::line_feed);  // CTRL-ENTER on a terminal
    } else if (byte == 0x7F) {
        k = key::backspace;  // what a terminal's Backspace key sends
    } else {
        k = key_for_character(byte);
    }
    out.push_back(KeyEvent{false, k});
}

void KeyDecoder::feed(uint8_t byte, std::vector<KeyEvent>& out) {
    switch (state_) {
    case State::ground:
        if (byte == platform::escape) {
            state_ = State::escape;
        } else if (utf8_ && byte >= 0x80) {
            if ((byte & 0xE0) == 0xC0) {
                codepoint_ = byte & 0x1F;
                utf8_left_ = 1;
            } else if ((byte & 0xF0) == 0xE0) {
                codepoint_ = byte & 0x0F;
                utf8_left_ = 2;
            } else if ((byte & 0xF8) == 0xF0) {
                codepoint_ = byte & 0x07;
                utf8_left_ = 3;
            } else {
                return;  // a stray continuation byte: no key
            }
            state_ = State::utf8;
        } else {
            ordinary(byte, out);
        }
        return;
    case State::utf8:
        if ((byte & 0xC0) != 0x80) {
            state_ = State::ground;  // broken character dropped; the byte starts afresh
            feed(byte, out);
            return;
        }
        codepoint_ = codepoint_ << 6 | (byte & 0x3F);
        if (--utf8_left_ == 0) {
            state_ = State::ground;
            const int b = cp437_from_code_point(static_cast<char32_t>(codepoint_));
            if (b >= 0x80) out.push_back(KeyEvent{false, word(0, static_cast<uint8_t>(b))});
            else if (b >= 0) ordinary(static_cast<uint8_t>(b), out);
        }
        return;
    case State::escape:
        if (byte == '[') {
            state_ = State::csi;
            params_.clear();
            param_ = -1;
        } else if (byte == 'O') {
            state_ = State::ss3;
            params_.clear();
            param_ = -1;
        } else {
            // ESC followed by anything else: the ESC key, then that byte as its own key.
            state_ = State::ground;
            out.push_back(KeyEvent{false, key::escape});
            feed(byte, out);
        }
        return;
    case State::csi:
        if (byte == '[' && params_.empty() && param_ < 0) {
            state_ = State::linux_fkey;
        } else if (byte >= '0' && byte <= '9') {
            param_ = (param_ < 0 ? 0 : param_) * 10 + (byte - '0');
            if (param_ > 9999) param_ = 9999;
        } else if (byte == ';') {
            params_.push_back(param_ < 0 ? 1 : param_);
            param_ = -1;
        } else if (byte >= 0x40 && byte <= 0x7E) {
            if (param_ >= 0) params_.push_back(param_);
            state_ = State::ground;
            finish_csi(byte, out);
        } else if (byte < 0x20 || byte > 0x7E) {
            state_ = State::ground;  // not a sequence after all: drop it
            feed(byte, out);
        }
        return;
    case State::ss3:
        if (byte >= '0' && byte <= '9') {
            param_ = (param_ < 0 ? 0 : param_) * 10 + (byte - '0');
            return;
        }
        state_ = State::ground;
        if (param_ >= 0) params_.push_back(param_);
        finish_ss3(byte, out);
        return;
    case State::linux_fkey:
        state_ = State::ground;
        if (byte >= 'A' && byte <= 'E')
            out.push_back(KeyEvent{false, key::extended(static_cast<uint8_t>(key::f1 + byte - 'A'))});
        return;
    }
}

void KeyDecoder::finish_csi(uint8_t final_byte, std::vector<KeyEvent>& out) {
    const int modifier = params_.size() >= 2 ? params_[1] : 1;
    int scan = -1;
    if (final_byte == '~') {
        scan = params_.empty() ? -1 : tilde_key(params_[0]);
    } else if (final_byte == 'Z') {
        scan = key::shift_tab;
    } else {
        scan = letter_key(final_byte);
    }
    if (scan < 0) return;  // a sequence we have no key for
    out.push_back(
        KeyEvent{false, key::extended(with_modifier(static_cast<uint8_t>(scan), modifier))});
}

void KeyDecoder::finish_ss3(uint8_t final_byte, std::vector<KeyEvent>& out) {
    if (final_byte == 'M') {  // keypad ENTER in application mode
        out.push_back(KeyEvent{false, key::enter});
        return;
    }
    const int scan = letter_key(final_byte);
    const int modifier = params_.empty() ? 1 : params_.back();
    if (scan >= 0)
        out.push_back(
            KeyEvent{false, key::extended(with_modifier(static_cast<uint8_t>(scan), modifier))});
}

void KeyDecoder::resolve_pending(std::vector<KeyEvent>& out) {
    if (state_ == State::escape) out.push_back(KeyEvent{false, key::escape});
    state_ = State::ground;
}

}  // namespace platform::host::pc
