/*
 * Emulates enough of a PC for the installer to run inside a test and be judged by its screen, its
 * keys and the commands it starts. Handle 1 writes, console output, teletype and the echo of line
 * input all end in put_char, which edits the video memory that row_text and row_attributes read
 * back. Both input calls draw on next_key, which empties the BIOS ring in bda before it asks the
 * base class for scripted keys. A command run by exec leaves its drive and exit code in members
 * that disk_free_space and child_return_code read afterwards.
 */
#include "tests/installer/pc_fake.h"

#include <gtest/gtest.h>

namespace installer_testing {
namespace {

// Offsets within segment 0040h. The words at head and tail are themselves offsets into the ring of
// 16 two-byte slots from 1Eh up to, but not including, 3Eh.
constexpr uint16_t kb_head = 0x1A, kb_tail = 0x1C, kb_start = 0x1E, kb_end = 0x3E;
constexpr size_t segment_bytes = 0x10000;

uint16_t get16(const std::vector<uint8_t>& m, size_t at) {
    return static_cast<uint16_t>(m[at] | (m[at + 1] << 8));
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ';' || c == ',' || c == '=' || c == '+' || c == ':' || c == '.'; }
bool is_terminator(char c) {
    return static_cast<uint8_t>(c) < 0x20 || c == ' ' || c == '\t' || c == '/' || c == '\\' ||
           c == '"' || c == '[' || c == ']' || c == '<' || c == '>' || c == '|' || c == '.' ||
           c == ':' || c == ';' || c == ',' || c == '=' || c == '+';
}

}  // namespace

PcFake::PcFake()
    : colour_memory(segment_bytes, 0), mono_memory(segment_bytes, 0), bda(segment_bytes, 0) {
    // Equal pointers mean an empty ring. They must start inside it, because the wrap test only
    // matches when a pointer lands exactly on kb_end.
    bda[kb_head] = kb_start;
    bda[kb_tail] = kb_start;
}

std::string PcFake::row_text(int row) const {
    std::string s;
    // A cell is a character byte followed by its attribute, so a row takes 160 bytes: row 2 starts
    // at offset 160 and its first attribute is at 161.
    for (int c = 0; c < 80; ++c) s.push_back(static_cast<char>(video()[(row - 1) * 160 + c * 2]));
    return s;
}

std::string PcFake::row_attributes(int row) const {
    std::string s;
    for (int c = 0; c < 80; ++c) s.push_back(static_cast<char>(video()[(row - 1) * 160 + c * 2 + 1]));
    return s;
}

std::vector<uint16_t> PcFake::waiting_keys() const {
    std::vector<uint16_t> keys;
    uint16_t head = get16(bda, kb_head), tail = get16(bda, kb_tail);
    // Walks a copy of head, so the keys stay in the buffer. The limit of 16 ends the loop even if
    // the program left pointers that never meet.
    for (int n = 0; head != tail && n < 16; ++n) {
        keys.push_back(get16(bda, head));
        // From 3Ch the next slot would be 3Eh, the end, so the walk goes back to 1Eh.
        head = static_cast<uint16_t>(head + 2 == kb_end ? kb_start : head + 2);
    }
    return keys;
}

void PcFake::set_free(char drive, uint32_t bytes) {
    add_drive(drive);
    free_[drive] = bytes;
}

platform::SystemArea PcFake::system_area(uint16_t seg) {
    if (seg == 0x0040) {
        // These bytes are refreshed on each request, so a test may change monochrome, ega or rows
        // after construction. The CRT port reads 3B4h or 3D4h, low byte first; the row byte holds
        // the last row's number, 24 for 25 rows, and 0 without an EGA.
        bda[0x63] = monochrome ? 0xB4 : 0xD4;
        bda[0x64] = 0x03;
        bda[0x84] = static_cast<uint8_t>(ega ? rows - 1 : 0);
        return platform::SystemArea{bda.data()};
    }
    if (seg == 0xB800) return platform::SystemArea{colour_memory.data()};
    if (seg == 0xB000) return platform::SystemArea{mono_memory.data()};
    return FakeServices::system_area(seg);
}

void PcFake::put_char(uint8_t ch) {
    // Moves characters and attributes up one row but blanks only the characters of the last row,
    // which therefore keeps the attributes it had.
    auto scroll = [&] {
        std::vector<uint8_t>& v = video();
        for (int r = 1; r < rows; ++r)
            for (int i = 0; i < 160; ++i) v[(r - 1) * 160 + i] = v[r * 160 + i];
        for (int c = 0; c < 80; ++c) v[(rows - 1) * 160 + c * 2] = ' ';
        cursor_row = static_cast<uint8_t>(rows - 1);
    };
    switch (ch) {
    case 7: ++beeps; return;
    case 8: if (cursor_column > 0) --cursor_column; return;
    case 10:
        // A line feed keeps the column; only a carriage return goes back to column 0.
        if (++cursor_row >= rows) scroll();
        return;
    case 13: cursor_column = 0; return;
    default:
        video()[cursor_row * 160 + cursor_column * 2] = ch;
        // The wrap happens as soon as the last column is filled, so a character in the bottom
        // right cell scrolls the screen at once.
        if (++cursor_column >= columns) {
            cursor_column = 0;
            if (++cursor_row >= rows) scroll();
        }
    }
}

platform::Result PcFake::write_file(uint16_t handle, platform::DosBuffer buffer, uint16_t count) {
    if (handle == 1) {
        for (uint16_t i = 0; i < count; ++i) put_char(buffer.ptr[i]);
    }
    return FakeServices::write_file(handle, buffer, count);
}

void PcFake::console_out(uint8_t ch) {
    put_char(ch);
    FakeServices::console_out(ch);
}

bool PcFake::next_key(uint16_t& word) {
    uint16_t head = get16(bda, kb_head), tail = get16(bda, kb_tail);
    if (head != tail) {
        // The low byte is the character and the high byte the scan code, as the BIOS stores a
        // keystroke.
        word = get16(bda, head);
        head = static_cast<uint16_t>(head + 2 == kb_end ? kb_start : head + 2);
        bda[kb_head] = static_cast<uint8_t>(head);
        bda[kb_head + 1] = static_cast<uint8_t>(head >> 8);
        return true;
    }
    // The base class version is named explicitly: the override in this class calls next_key and
    // would recurse.
    platform::DirectKey k = FakeServices::direct_console_in();
    if (!k.available) return false;
    word = k.ch;
    if (k.ch == 0) {  // a scripted 0 and the byte after it: an extended key
        platform::DirectKey scan = FakeServices::direct_console_in();
        // The bytes 0 and 48h become the word 4800h. If the script ends after the 0, the word
        // stays 0.
        if (scan.available) word = static_cast<uint16_t>(scan.ch << 8);
    }
    return true;
}

platform::DirectKey PcFake::direct_console_in() {
    // An extended key takes two calls: 4800h is given first as 0 and then as 48h, and no new key
    // is taken in between.
    if (scan_pending_) {
        scan_pending_ = false;
        return {true, pending_scan_};
    }
    uint16_t word;
    if (!next_key(word)) {
        static int idle = 0;
        if (++idle > 100000) {
            idle = 0;
            ADD_FAILURE() << "PcFake: the program keeps polling for a key that never comes";
            // Throwing ends a polling loop in the program that would otherwise hang the test.
            throw test_support::FakeAbort{"no key"};
        }
        return {false, 0};
    }
    uint8_t ch = static_cast<uint8_t>(word);
    if (ch == 0) {
        scan_pending_ = true;
        pending_scan_ = static_cast<uint8_t>(word >> 8);
    }
    return {true, ch};
}

void PcFake::buffered_input(uint8_t* buffer) {
    // The first byte is the room for text including the final CR, the second receives the count
    // without it, and the text starts at the third. The caller's buffer needs two bytes more than
    // the first byte says.
    uint8_t size = buffer[0];
    uint8_t count = 0;
    for (;;) {
        uint16_t word;
        if (!next_key(word)) {
            ADD_FAILURE() << "PcFake: line input with no key left; transcript: "
                          << test_support::visible(transcript);
            throw test_support::FakeAbort{"no key"};
        }
        uint8_t ch = static_cast<uint8_t>(word);
        if (ch == 13) break;
        if (ch == 8) {
            if (count > 0) {
                --count;
                // Backspace, space, backspace wipes the character on the screen and leaves the
                // cursor on its cell.
                for (uint8_t b : {uint8_t{8}, uint8_t{' '}, uint8_t{8}}) put_char(b);
            }
            continue;
        }
        if (ch == 0) continue;  // extended keys edit nothing here
        // One place is kept for the CR: with a size of 5, four characters are taken and the fifth
        // only beeps.
        if (count + 1 >= size) {
            put_char(7);
            continue;
        }
        buffer[2 + count++] = ch;
        put_char(ch);
    }
    put_char(13);
    buffer[1] = count;
    buffer[2 + count] = 13;
}

platform::Result PcFake::exec(const char* path, const platform::ExecParams& params) {
    ExecRecord r;
    r.path = path;
    r.tail_length = params.command_tail[0];
    // Runs one past the counted length so that the CR behind the tail is recorded too.
    for (uint16_t i = 1; i <= r.tail_length + 1; ++i) r.tail.push_back(static_cast<char>(params.command_tail[i]));
    for (uint16_t i = 0; i < 12; ++i) {
        r.fcb1.push_back(static_cast<char>(params.fcb1[i]));
        r.fcb2.push_back(static_cast<char>(params.fcb2[i]));
    }
    r.environment = params.environment_segment;
    execs.push_back(r);
    // The attempt is already in execs at this point, but commands gets no entry for it.
    if (!comspec_runs) return {0, platform::dos_file_not_found};
    std::string command;
    if (r.tail.size() > 4 && r.tail.compare(0, 4, " /C ") == 0) {
        // The tail " /C C:" plus CR has 7 characters; dropping 4 in front and 1 behind leaves
        // "C:". A tail of another form is recorded as an empty command.
        command = r.tail.substr(4, r.tail.size() - 5);  // without the CR
    }
    commands.push_back(command);
    return_code_ = 0;
    if (command.size() == 2 && command[1] == ':') {
        char d = command[0];
        if (d >= 'a' && d <= 'z') d = static_cast<char>(d - 32);
        current_drive = d;
        // The base class is told as well, so that both hold the same drive.
        set_current_drive(d);
    } else if (on_command) {
        return_code_ = on_command(*this, command);
    }
    return {0, 0};
}

uint16_t PcFake::child_return_code() { return return_code_; }

platform::Result PcFake::parse_filename(const char* text, uint8_t mode, uint8_t* fcb) {
    const char* p = text;
    if (mode & 1) {
        while (is_separator(*p)) ++p;
    }
    for (int i = 1; i < 12; ++i) fcb[static_cast<uint16_t>(i)] = ' ';
    fcb[0] = 0;
    if (p[0] != 0 && p[1] == ':') {
        // The low five bits number the drive in either case: 'C' (43h) and 'c' (63h) both give 3.
        // 0 stands for no drive given.
        fcb[0] = static_cast<uint8_t>((p[0] & 0x1F));
        p += 2;
    }
    int i = 0;
    while (!is_terminator(*p) && *p != 0) {
        // Characters past the eighth are skipped, not stored, so p still reaches the dot or the
        // end of the name.
        if (i < 8) fcb[static_cast<uint16_t>(1 + i++)] = static_cast<uint8_t>(*p);
        ++p;
    }
    if (*p == '.') {
        ++p;
        int e = 0;
        while (!is_terminator(*p) && *p != 0) {
            if (e < 3) fcb[static_cast<uint16_t>(9 + e++)] = static_cast<uint8_t>(*p);
            ++p;
        }
    }
    return {static_cast<uint16_t>(p - text), 0};
}

platform::DiskFree PcFake::disk_free_space(uint8_t drive) {
    char letter = drive == 0 ? current_drive : static_cast<char>('A' + drive - 1);
    platform::DiskFree none{0xFFFF, 0, 0, 0};
    if (not_ready.count(letter)) {
        ++critical_errors;
        // With a handler installed the program must answer "ignore"; without one the error counts
        // as a system prompt. Both ways the call reports the drive as invalid, with FFFFh sectors
        // per cluster.
        platform::CriticalErrorHandler h = critical_error_handler();
        if (!h) {
            ++system_prompts;
            return none;
        }
        platform::CriticalAction a = h(static_cast<uint8_t>(letter - 'A'), platform::dos_drive_not_ready);
        EXPECT_EQ(a, platform::critical_ignore);
        return none;
    }
    auto it = free_.find(letter);
    if (it == free_.end()) return none;
    uint32_t spc = 1;
    while (it->second / (512u * spc) > 0xFFFF && spc < 64) spc *= 2;
    // The cluster count has to fit 16 bits: 40000000 bytes are 78125 sectors, so clusters of 2
    // sectors give 39062. The division rounds down, so the program may see slightly less than
    // set_free was given.
    uint32_t clusters = std::min<uint32_t>(it->second / (512u * spc), 0xFFFF);
    return {static_cast<uint16_t>(spc), static_cast<uint16_t>(clusters), 512, 0xFFFF};
}

platform::VideoMode PcFake::video_mode() {
    return {static_cast<uint8_t>(monochrome ? 7 : 3), columns, 0};
}

void PcFake::set_cursor(uint8_t page, uint8_t row, uint8_t column) {
    EXPECT_EQ(page, 0);
    cursor_row = row;
    cursor_column = column;
}

void PcFake::scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                       uint8_t right) {
    scrolls.push_back(std::to_string(lines) + " " + std::to_string(attribute) + " " +
                      std::to_string(top) + " " + std::to_string(left) + " " +
                      std::to_string(bottom) + " " + std::to_string(right));
    // Only a count of 0, which clears the window, changes the screen; other counts are just
    // recorded. The window's edges are inclusive.
    if (lines != 0) return;
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            video()[r * 160 + c * 2] = ' ';
            video()[r * 160 + c * 2 + 1] = attribute;
        }
}

void PcFake::teletype(uint8_t ch, uint8_t page) {
    EXPECT_EQ(page, 0);
    put_char(ch);
}

// BL coming back unchanged is how a BIOS without EGA support answers.
uint8_t PcFake::ega_information(uint8_t bl) { return ega ? 0x03 : bl; }

uint8_t PcFake::in_port(uint16_t port) {
    EXPECT_EQ(port, 0x3DA);
    ++retrace_polls;
    // The status changes by polls and not by time, so a wait for either state ends within a few
    // reads.
    retrace_phase_ = static_cast<uint8_t>((retrace_phase_ + 1) & 3);
    return static_cast<uint8_t>(retrace_phase_ >> 1);  // 0, 1, 1, 0, ...: retrace comes and goes
}

void PcFake::disable_interrupts() { ++interrupt_depth; }
void PcFake::enable_interrupts() {
    EXPECT_GT(interrupt_depth, 0) << "interrupts enabled that were never disabled";
    --interrupt_depth;
}

}  // namespace installer_testing
