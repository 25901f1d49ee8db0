/*
 * Decides from text alone, without touching the disk, whether a name from an archive may be used
 * for output. entry_name_is_safe tests the bare name, and joined_path_is_safe tests path and name
 * as one text, component by component; both rely on is_device_name. A false answer means refusal.
 */
#include "extractor/safe_names.h"

#include "extractor/messages.h"

namespace extractor {
namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }
bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_control(char c) { return static_cast<uint8_t>(c) < 0x20; }
bool is_wildcard(char c) { return c == '*' || c == '?'; }

// Compares length bytes of a, which needs no NUL, ignoring case; word must be in upper case. Both
// must end together, so "CONS" does not match "CON".
bool same_text(const char* a, uint16_t length, const char* word) {
    uint16_t i = 0;
    for (; i < length && word[i]; ++i)
        if (upper(a[i]) != word[i]) return false;
    return i == length && word[i] == 0;
}

bool dots_only(const char* component, uint16_t length) {
    for (uint16_t i = 0; i < length; ++i)
        if (component[i] != '.') return false;
    return length > 0;
}

// The text made of path and name, read as one.
struct Joined {
    const char* path;
    uint16_t path_length;
    const char* name;
    uint16_t length;

    // Path "CO" and name "N" read as "CON", which neither part shows alone.
    char operator[](uint16_t i) const { return i < path_length ? path[i] : name[i - path_length]; }
};

}  // namespace

uint8_t is_device_name(const char* component, uint16_t length) {
    // "con .txt" is cut at the dot to "con ", then to "con", and so matches CON.
    uint16_t base = 0;
    while (base < length && component[base] != '.') ++base;
    while (base > 0 && component[base - 1] == ' ') --base;
    if (same_text(component, base, "CON") || same_text(component, base, "AUX") ||
        same_text(component, base, "NUL") || same_text(component, base, "PRN"))
        return true;
    // The digit is tested first, so COM0 is no device.
    if (base == 4 && component[3] >= '1' && component[3] <= '9')
        return same_text(component, 3, "COM") || same_text(component, 3, "LPT");
    return false;
}

uint8_t entry_name_is_safe(const char* name) {
    const uint16_t length = length_of(name);
    if (length == 0) return false;
    bool only_dots_and_spaces = true;
    for (uint16_t i = 0; i < length; ++i) {
        const char c = name[i];
        if (is_separator(c) || c == ':' || is_wildcard(c) || is_control(c)) return false;
        // Refuses two dots in a row anywhere, so "A..B" fails too.
        if (c == '.' && i + 1 < length && name[i + 1] == '.') return false;
        if (c != '.' && c != ' ') only_dots_and_spaces = false;
    }
    return !only_dots_and_spaces && !is_device_name(name, length);
}

uint8_t joined_path_is_safe(const char* path, const char* name) {
    Joined text{path, length_of(path), name, 0};
    text.length = static_cast<uint16_t>(text.path_length + length_of(name));
    if (text.length > 0 && is_separator(text[0])) return false;
    char component[128];  // a component holds at most 79 + 13 bytes
    uint16_t used = 0;
    for (uint16_t i = 0; i <= text.length; ++i) {
        // A separator is supplied behind the last byte so that the final component is tested by
        // the same code as the others.
        const char c = i < text.length ? text[i] : '\\';
        if (c == ':' || is_wildcard(c) || is_control(c)) return false;
        if (!is_separator(c)) {
            if (used < sizeof component) component[used++] = c;
            continue;
        }
        // A single "." and an empty component, as in "A\\B", pass.
        if ((used >= 2 && dots_only(component, used)) || is_device_name(component, used))
            return false;
        used = 0;
    }
    return true;
}

}  // namespace extractor
