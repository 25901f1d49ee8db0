/*
 * Reads a command's arguments from left to right and matches each against the command's option
 * table, and also parses plain numbers and prints usage errors. The reader keeps its position,
 * whether "--" was seen, and the first error; after an error it gives nothing more, so a caller's
 * loop simply ends and must then look at error().
 */
#include "tools/tallyset/options.h"

#include <cstdio>

#include "tools/tallyset/text.h"

namespace tallyset {

bool OptionReader::next(Argument& out) {
    if (!error_.empty() || at_ >= args_.size()) return false;
    const std::string& a = args_[at_++];
    out = Argument{};
    if (operands_only_ || a.size() < 2 || a[0] != '-') {
        out.value = a;
        return true;
    }
    if (a == "--") {
        operands_only_ = true;
        // This recurses only once, since the flag just set makes each later argument an operand, a
        // second "--" included.
        return next(out);
    }
    const bool long_form = a[1] == '-';
    const size_t eq = long_form ? a.find('=') : std::string::npos;
    // "--output=FILE" gives the name "--output". A short option is not split, so "-o=x" is looked
    // up whole.
    const std::string name = a.substr(0, eq);
    for (const Option& o : options_) {
        const char* own = long_form ? o.long_name : o.short_name;
        if (own == nullptr || name != own) continue;
        out.id = o.id;
        out.name = name;
        if (o.value == nullptr) {
            if (eq == std::string::npos) return true;
            error_ = "option '" + name + "' takes no value";
        } else if (eq != std::string::npos) {
            out.value = a.substr(eq + 1);
            return true;
        } else if (at_ < args_.size()) {
            out.value = args_[at_++];
            return true;
        } else {
            error_ = "option '" + name + "' needs " + o.value;
        }
        return false;
    }
    error_ = "unknown option '" + shown(a) + "'";
    return false;
}

std::optional<unsigned long> parse_number(const std::string& text, unsigned long max) {
    if (text.empty()) return std::nullopt;
    unsigned long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned long digit = static_cast<unsigned long>(c - '0');
        // Tested before multiplying, so n never passes max or wraps. With max 99, "100" stops at n
        // = 10, as 10 > (99 - 0) / 10 = 9.
        if (digit > max || n > (max - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

int usage_error(const char* command, const std::string& message, const std::string& usage) {
    std::fprintf(stderr, "tallyset %s: %s\n\n%s", command, message.c_str(), usage.c_str());
    return 2;
}

}  // namespace tallyset
