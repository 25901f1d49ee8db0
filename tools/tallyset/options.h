// The command line of a `tallyset` command: its options, as each command
// declares them in a table, read one by one in the order given.
//
// Rules, the same for every command: an option that takes a value takes the
// next argument whatever it looks like (`-o -x` writes to "-x"), or the text
// behind '=' in a long option (`--output=FILE`); "--" ends the options; "-"
// alone is an operand. A missing value, an unknown option and a value given
// to an option that takes none are usage errors, worded so that the user
// sees which option and what it wanted.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tallyset {

struct Option {
    int id;                  // what the command switches on
    const char* short_name;  // "-o", or nullptr
    const char* long_name;   // "--output", or nullptr
    const char* value;       // what the value is ("a file name"); nullptr: a flag
};

// One table of a command's own options and a group it shares with others.
template <size_t A, size_t B>
constexpr std::array<Option, A + B> joined(const std::array<Option, A>& a, const std::array<Option, B>& b) {
    std::array<Option, A + B> all{};
    for (size_t i = 0; i < A; ++i) all[i] = a[i];
    for (size_t i = 0; i < B; ++i) all[A + i] = b[i];
    return all;
}

// The id given for an operand (an argument that is not an option).
constexpr int operand = -1;

struct Argument {
    int id = operand;
    std::string name;   // the option as written ("-o"); empty for an operand
    std::string value;  // the option's value, or the operand
};

class OptionReader {
public:
    OptionReader(const std::vector<std::string>& args, std::span<const Option> options)
        : args_(args), options_(options) {}

    // The next option or operand. False at the end, or at a usage error,
    // which error() then describes.
    bool next(Argument& out);
    const std::string& error() const { return error_; }

private:
    const std::vector<std::string>& args_;
    std::span<const Option> options_;
    size_t at_ = 0;
    bool operands_only_ = false;
    std::string error_;
};

// A decimal number of digits only (no sign, no spaces, nothing behind) that
// is at most max; nothing otherwise.
std::optional<unsigned long> parse_number(const std::string& text, unsigned long max);

// What every command prints for a usage error: "tallyset COMMAND: MESSAGE",
// a blank line and the command's usage, on standard error. Gives exit code 2.
int usage_error(const char* command, const std::string& message, const std::string& usage);

}  // namespace tallyset
