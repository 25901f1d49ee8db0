/*
 * Finds the settings block in an installer program by scanning its tail for a marker, reads and
 * changes the fields, and predicts what INSTALL will make of them. Reading depends on the place
 * found first, since the block's offset is derived from the slot's. Values are held as raw bytes
 * in fixed-capacity texts, so lengths are checked before they are stored. The prediction works on
 * an upper-cased copy and leaves the given settings alone.
 */
#include "tools/tallyset/installer_settings.h"

#include <cstddef>
#include <optional>

#include "installer/record.h"
#include "installer/services.h"
#include "installer/settings_block.h"
#include "installer/text.h"
#include "tools/tallyset/text.h"

namespace tallyset {
namespace {

using installer::Field;

const char* name_of(int f) { return installer::field_name(static_cast<Field>(f)); }

std::string quoted(const installer::Text& t) { return "\"" + cp437_shown(t.bytes, t.length) + "\""; }

bool all_digits(const installer::Text& t) {
    if (t.length == 0) return false;
    for (uint16_t i = 0; i < t.length; ++i)
        if (t.bytes[i] < '0' || t.bytes[i] > '9') return false;
    return true;
}

// A numeric field is taken as given when it is empty (its documented
// default) or plain digits whose value INSTALL keeps whole.
bool number_as_given(const installer::Text& t, int32_t largest) {
    if (t.length == 0) return true;
    // Ten digits are enough for 2147483647 and cannot overflow the 64-bit sum below. A longer text
    // is refused even if it is only leading zeros.
    if (!all_digits(t) || t.length > 10) return false;
    const int64_t spelled = [&] {
        int64_t v = 0;
        for (uint16_t i = 0; i < t.length; ++i) v = v * 10 + (t.bytes[i] - '0');
        return v;
    }();
    // With largest at 32767, "32767" is taken as given and "40000" is not.
    return spelled <= largest;
}

}  // namespace

bool locate_settings(const std::vector<uint8_t>& window, uint64_t window_at, uint64_t file_size,
                     SettingsPlace& at) {
    installer::MarkerScan scan;
    installer::marker_scan_start(scan);
    for (size_t i = 0; i < window.size(); ++i) {
        // The first complete marker decides: if its place turns out to be bad, the scan does not
        // go on to a later one.
        if (installer::marker_scan_step(scan, window[i])) {
            // The index i is that of the byte completing the marker, so i + 1 is just past it.
            // With window_at 1000 and i 49, the distance marker_to_slot is counted from file
            // offset 1050.
            at.slot = window_at + i + 1 + installer::marker_to_slot;
            at.block = at.slot - installer::record_slot_offset;
            // The subtraction above is unsigned and would wrap for a slot too near the start of
            // the file, which the first test rejects. The second lets the slot end exactly at the
            // end of the file. Note that at is already filled in when this gives false.
            return at.slot >= installer::record_slot_offset &&
                   at.slot + installer::record_slot_size <= file_size;
        }
    }
    return false;
}

bool read_installer_settings(const std::vector<uint8_t>& program, installer::Settings& out, SettingsPlace& at) {
    // A program no longer than the search window is searched from its first byte.
    const size_t window_at = program.size() > installer::search_window ? program.size() - installer::search_window : 0;
    const std::vector<uint8_t> window(program.begin() + static_cast<std::ptrdiff_t>(window_at), program.end());
    if (!locate_settings(window, window_at, program.size(), at)) return false;
    // The checks in locate_settings put the block at or before the slot and the slot inside the
    // file, so this cannot wrap. A block cut short by the end of the file is read only as far as
    // the file goes.
    const uint64_t left = program.size() - at.block;
    const uint16_t size = left < installer::settings_block_size ? static_cast<uint16_t>(left)
                                                                 : installer::settings_block_size;
    installer::read_settings(program.data() + at.block, size, out);
    return true;
}

int settings_field(const std::string& name) {
    for (int f = 0; f < installer::field_count; ++f) {
        // The comparison is exact, so a name in another case is not found.
        if (name == name_of(f)) return f;
    }
    return -1;
}

// The size is narrowed to 16 bits and the result of the append is dropped, so the caller must have
// checked the length, as set_typed_field does.
void set_field(installer::Settings& s, Field f, const std::string& value) {
    installer::Text& t = s.fields[f];
    installer::text_clear(t);
    (void)installer::text_append(t, reinterpret_cast<const uint8_t*>(value.data()),
                                 static_cast<uint16_t>(value.size()));  // at most answer_limit bytes
}

bool set_typed_field(installer::Settings& s, Field f, const std::string& typed, std::string* error) {
    std::string why;
    const std::optional<std::string> value = cp437_from_typed(typed, &why);
    if (!value) {
        *error = std::string(name_of(f)) + ": " + why;
        return false;
    }
    // The limit counts converted bytes, not typed characters: "\xB3" is four characters typed but
    // one byte here. Both checks come before set_field so that a refused value changes nothing.
    if (value->size() > answer_limit) {
        *error = std::string(name_of(f)) + ": " + std::to_string(value->size()) + " bytes; a value holds at most " +
                 std::to_string(answer_limit);
        return false;
    }
    set_field(s, f, *value);
    return true;
}

installer::Settings as_stored(const installer::Settings& given) {
    installer::Settings s = given;
    for (int f = 0; f < installer::field_count; ++f) {
        if (f != installer::completion_message) installer::text_upper_case(s.fields[f]);
    }
    return s;
}

std::vector<std::string> settings_problems(const installer::Settings& given) {
    // Checking the stored form means that a "y" given for a yes/no field has become "Y" and is not
    // reported.
    const installer::Settings stored = as_stored(given);
    const installer::Text* field = stored.fields;
    std::vector<std::string> problems;
    // A field that is split or that cuts the record is told for that, and
    // nothing else is said of it (its later checks would look at the wrong
    // text); after a cut, no later field is read at all.
    bool reported[installer::field_count] = {};
    // Fields are taken in record order, so splits already found in earlier fields are still
    // returned when a later one cuts the record. Within one field the search for a cut runs first:
    // a field with both a double quote and a separator is reported for the quote only.
    for (int f = 0; f < installer::field_count; ++f) {
        const installer::Text& t = field[f];
        for (uint16_t i = 0; i < t.length; ++i) {
            if (t.bytes[i] == '"' || t.bytes[i] == 0) {
                problems.push_back(std::string(name_of(f)) + " holds " +
                                   (t.bytes[i] == 0 ? "a 0x00 byte" : "a double quote") +
                                   "; the installer reads the record only up to it, so " + name_of(f) +
                                   " and every later field read as empty");
                return problems;
            }
        }
        for (uint16_t i = 0; i < t.length; ++i) {
            if (t.bytes[i] == installer::field_separator) {
                problems.push_back(std::string(name_of(f)) +
                                   " holds the field separator \\xB3; the installer splits it there and "
                                   "reads every later field one place on");
                reported[f] = true;
                break;
            }
        }
    }

    const uint16_t keys = installer::keyboard_buffer_keys;
    const installer::Text& target = field[installer::default_target];
    if (!reported[installer::default_target]) {
        const uint16_t target_keys = installer::keystroke_count(target);
        // Too many keys and a bad form are not reported together; the form is looked at only when
        // the whole target fits the buffer.
        if (target_keys > keys) {
            problems.push_back("default_target makes " + std::to_string(target_keys) +
                               " keys; the keyboard buffer holds " + std::to_string(keys) +
                               ", so INSTALL offers only the first " + std::to_string(keys) + " at its prompt");
        } else if (target.length > 0 && (target.length < 3 || target.bytes[1] != ':' || target.bytes[2] != '\\')) {
            // "C:\TALLY" passes, while "C:TALLY" is reported because its third character is "T".
            // The length test comes first so that bytes 1 and 2 exist when they are compared.
            problems.push_back("default_target " + quoted(target) +
                               " does not have \":\\\" as its second and third characters, so INSTALL refuses "
                               "it as offered (a shell drops a backslash that is not quoted)");
        }
    }
    // Both fields must be readable here, because execute_keys decides whether an ENTER is added to
    // the count.
    if (!reported[installer::keystroke_text] && !reported[installer::execute_keys]) {
        // A copy, so that the added ENTER does not end up in the stored field. A text that just
        // fills the buffer fits alone but is one key too many with the ENTER.
        installer::Text typed = field[installer::keystroke_text];
        const bool execute = installer::is_yes(field[installer::execute_keys]);
        if (execute) (void)installer::text_append_byte(typed, 13);  // a field is at most 129 bytes
        const uint16_t count = installer::keystroke_count(typed);
        if (count > keys) {
            problems.push_back("keystroke_text makes " + std::to_string(count) + " keys" +
                               (execute ? " with the ENTER of execute_keys" : "") +
                               "; the keyboard buffer holds " + std::to_string(keys) +
                               ", so INSTALL will not place them");
        }
    }
    for (const Field f : {installer::exit_in_target, installer::execute_keys}) {
        const installer::Text& t = field[f];
        // Only the exact one-letter forms pass, so "YES" is reported; an empty field is not.
        if (reported[f] || t.length == 0 || installer::text_equals(t, "Y") || installer::text_equals(t, "N"))
            continue;
        problems.push_back(std::string(name_of(f)) + " is " + quoted(t) +
                           "; INSTALL takes only Y as yes, so it reads as no");
    }

    // The numbers shown in the messages come from the installer's own conversions, so they follow
    // any change made there.
    const installer::WorkingValues w = installer::working_values(stored);
    struct Number {
        Field field;
        int32_t largest;
        int32_t read;         // what INSTALL makes of it
        const char* reading;  // how it reads the field
    };
    // For example, a disk_count of "40000" is above 32767 and reads as 40000 - 65536 = -25536. A
    // background_attribute of "263" reads as 263 - 256 = 7, and so does "256", whose low 8 bits
    // are 0.
    const Number numbers[] = {
        {installer::disk_count, 0x7FFF, w.disks, "its low 16 bits as a signed number, 0 meaning 1"},
        {installer::space_needed, 0x7FFFFFFF, installer::text_to_number(field[installer::space_needed]),
         "a signed 32-bit number"},
        {installer::background_attribute, 0xFF, w.background, "its low 8 bits, 0 meaning 7"},
        {installer::highlight_attribute, 0xFF, w.highlight, "its low 8 bits, 0 meaning 7"},
    };
    for (const Number& n : numbers) {
        const installer::Text& t = field[n.field];
        if (reported[n.field] || number_as_given(t, n.largest)) continue;
        problems.push_back(std::string(name_of(n.field)) + " is " + quoted(t) + ", which INSTALL reads as " +
                           std::to_string(n.read) + ": it takes " +
                           (all_digits(t) ? "" : "the number that the leading digits spell, ") + n.reading);
    }
    return problems;
}

}  // namespace tallyset
