/*
 * Turns untrusted or typed bytes into text for the terminal or JSON, and typed text into code page
 * 437 bytes. Three routes lead out: shown escapes byte by byte, archive_text and json_text go
 * through the glyph table, and cp437_shown asks iconv for the locale's own characters.
 * cp437_from_typed is the way in, and uses the same Converter as cp437_shown. What the terminal
 * can take is read from nl_langinfo, so the program must have set its locale before the first call
 * here. Only CommentLines keeps state between calls.
 */
#include "tools/tallyset/text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <cstring>
#include <cwctype>

#include "platform/host/cp437.h"

namespace tallyset {
namespace {

// Gives four characters, so 1Bh becomes \x1B; the buffer has room for them and the closing NUL.
std::string hex_byte(uint8_t b) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", b);
    return hex;
}

}  // namespace

std::string shown(const uint8_t* bytes, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = bytes[i];
        // The backslash is doubled so that a real one cannot be mistaken for the start of an
        // escape: the four typed characters \x41 come out as \\x41.
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += hex_byte(c);
        }
    }
    return out;
}

std::string shown(const std::string& text) {
    return shown(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

namespace {

bool terminal_takes_utf8() {
    // Asked once and kept for the life of the process, so a setlocale after the first call changes
    // nothing here.
    static const bool utf8 = std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0;
    return utf8;
}

}  // namespace

std::string archive_text(const uint8_t* bytes, size_t size) {
    std::string out;
    const bool glyphs = terminal_takes_utf8();
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = bytes[i];
        if (glyphs)
            platform::host::append_cp437_glyph(out, b);
        else if (b >= 0x20 && b < 0x7F)
            out.push_back(static_cast<char>(b));
        else
            out += hex_byte(b);
    }
    return out;
}

std::string archive_text(const std::string& bytes) {
    return archive_text(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Collects bytes up to a line end and shows them as one run. For the blocks "AB" CR and LF "C",
// the first gives the indent, AB and a newline; the second drops the LF and gives the indent and
// C, leaving the line open for the next block or finish.
std::string CommentLines::add(const uint8_t* bytes, size_t size) {
    std::string out;
    size_t run = 0;  // bytes of the line in bytes[run, i) not shown yet
    // The indent goes out only with a line's first text, so an empty line gets none and a line
    // continued from the block before is not indented again.
    auto show_run = [&](size_t end) {
        if (end > run && !begun_) out += indent_;
        if (end > run) begun_ = true;
        out += archive_text(bytes + run, end - run);
    };
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = bytes[i];
        const bool lf_of_crlf = after_cr_ && b == '\n';
        // Cleared for each byte, so only an LF directly behind the CR is swallowed: CR LF LF makes
        // two line ends.
        after_cr_ = false;
        if (lf_of_crlf) {
            run = i + 1;
        } else if (b == '\r' || b == '\n') {
            show_run(i);
            out += "\n";
            begun_ = false;
            after_cr_ = b == '\r';
            run = i + 1;
        }
    }
    // The unfinished line is shown now rather than held back; begun_ remembers that it is still
    // open.
    show_run(size);
    return out;
}

// Ends a last line that had no line end of its own, and resets the state so that the object can
// take another comment.
std::string CommentLines::finish() {
    const bool open_line = begun_;
    begun_ = false;
    after_cr_ = false;
    return open_line ? "\n" : "";
}

std::string json_text(const uint8_t* bytes, size_t size, bool line_ends) {
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = bytes[i];
        if (b == '"' || b == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(b));
        } else if (line_ends && b == '\r') {
            out += "\\r";
        } else if (line_ends && b == '\n') {
            out += "\\n";
        } else {
            platform::host::append_cp437_glyph(out, b);
        }
    }
    return out;
}

std::string json_text(const std::string& bytes, bool line_ends) {
    return json_text(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), line_ends);
}

namespace {

constexpr char cp437[] = "CP437";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One conversion between the locale's encoding and code page 437.
class Converter {
public:
    // iconv_open reports failure as -1, not null; usable must be asked before convert is called.
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) ::iconv_close(cd_);
    }
    bool usable() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // The whole of in converted; false at the first sequence that does not
    // convert, whose offset then is in *stop.
    bool convert(const std::string& in, std::string& out, size_t* stop) {
        (void)::iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state
        char* in_next = const_cast<char*>(in.data());
        size_t in_left = in.size();
        while (in_left > 0) {
            char buffer[256];
            char* out_next = buffer;
            size_t out_left = sizeof buffer;
            const size_t r = ::iconv(cd_, &in_next, &in_left, &out_next, &out_left);
            out.append(buffer, static_cast<size_t>(out_next - buffer));
            // E2BIG only means that buffer is full: what it held is already in out, and the loop
            // goes on from in_next.
            if (r == static_cast<size_t>(-1) && errno != E2BIG) {
                *stop = static_cast<size_t>(in_next - in.data());
                return false;
            }
        }
        return true;
    }

private:
    iconv_t cd_;
};

}  // namespace

std::optional<std::string> cp437_from_typed(const std::string& typed, std::string* error) {
    const char* codeset = ::nl_langinfo(CODESET);
    Converter to_cp437(cp437, codeset);
    if (!to_cp437.usable()) {
        *error = std::string("no conversion from the locale's encoding (") + codeset + ") to code page 437";
        return std::nullopt;
    }
    // Ordinary text gathers in run and is converted as a whole, since one character may take
    // several bytes in the locale's encoding.
    std::string out, run;
    auto flush = [&]() {
        size_t stop = 0;
        if (to_cp437.convert(run, out, &stop)) {
            run.clear();
            return true;
        }
        // Which it is: a character without a byte in code page 437, or
        // bytes that are not a character of the locale at all.
        std::mbstate_t state{};
        // An invalid or incomplete sequence gives -1 or -2, which as size_t exceed any remaining
        // length; 0 means a NUL.
        const size_t length = std::mbrlen(run.data() + stop, run.size() - stop, &state);
        if (length == 0 || length > run.size() - stop) {
            *error = "'" + shown(run.substr(stop, 1)) + "' is not text in the locale's encoding (" + codeset +
                     "); give such a byte as \\xHH";
        } else {
            const std::string character = run.substr(stop, length);
            wchar_t wide = 0;
            std::mbstate_t again{};
            const bool printable = std::mbrtowc(&wide, character.data(), character.size(), &again) == length &&
                                   std::iswprint(static_cast<wint_t>(wide));
            *error = "'" + (printable ? character : shown(character)) + "' has no code page 437 form";
        }
        return false;
    };
    for (size_t i = 0; i < typed.size(); ++i) {
        // An escape needs all four characters, otherwise the backslash is plain text. To get a
        // literal \x41, type \x5Cx41: the escape gives the backslash and x41 follows as text.
        if (typed[i] == '\\' && i + 3 < typed.size() && typed[i + 1] == 'x' && hex_digit(typed[i + 2]) >= 0 &&
            hex_digit(typed[i + 3]) >= 0) {
            // The text before the escape must be converted first, or its bytes would land behind
            // the escaped one. For \x9B the byte is 9 * 16 + 11 = 155, and it bypasses the
            // conversion.
            if (!flush()) return std::nullopt;
            out.push_back(static_cast<char>(hex_digit(typed[i + 2]) * 16 + hex_digit(typed[i + 3])));
            i += 3;
        } else {
            run.push_back(typed[i]);
        }
    }
    if (!flush()) return std::nullopt;
    return out;
}

// Converts one byte at a time, so one that has no character in the locale is escaped alone and its
// neighbours still show. Without a usable converter, every byte from 80h up is escaped.
std::string cp437_shown(const uint8_t* bytes, size_t size) {
    Converter from_cp437(::nl_langinfo(CODESET), cp437);
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = bytes[i];
        if (b >= 0x20 && b < 0x7F) {
            out.push_back(static_cast<char>(b));
            continue;
        }
        std::string character;
        size_t stop = 0;
        if (b >= 0x80 && from_cp437.usable() && from_cp437.convert(std::string(1, static_cast<char>(b)), character, &stop) &&
            !character.empty()) {
            out += character;
        } else {
            out += hex_byte(b);
        }
    }
    return out;
}

}  // namespace tallyset
