// Video BIOS and keyboard buffer routines (see machine.h).
#include "platform/host/pc/machine.h"

namespace platform::host::pc {

namespace {

// Offset of a cell inside the 64 KiB seen from the video segment; the page
// start and cursor values come from the BIOS data area, which a program may
// have overwritten, so the sum is kept inside that window.
uint32_t clamp_window(uint32_t offset) { return offset & 0xFFFF; }

}  // namespace

uint16_t Machine::get16(uint16_t off) const {
    return static_cast<uint16_t>(image_->bda[off] | (image_->bda[off + 1] << 8));
}

void Machine::put16(uint16_t off, uint16_t v) {
    image_->bda[off] = static_cast<uint8_t>(v);
    image_->bda[off + 1] = static_cast<uint8_t>(v >> 8);
}

uint16_t Machine::video_segment() const {
    return is_monochrome(image_->settings.adapter) ? 0xB000 : 0xB800;
}

uint8_t* Machine::segment_memory(uint16_t seg) {
    if (seg == 0x0040) return image_->bda;
    if (seg >= 0xB000 && seg <= 0xBFFF)
        return image_->video + (static_cast<uint32_t>(seg) * 16 - video_base);
    return nullptr;
}

uint8_t Machine::rows() const { return image_->settings.rows; }

const uint8_t* Machine::visible_cells() const {
    return const_cast<Machine*>(this)->segment_memory(video_segment()) +
           clamp_window(get16(bda_page_start));
}

uint8_t* Machine::cell(uint8_t page, uint8_t row, uint8_t column) {
    uint32_t start = static_cast<uint32_t>(page & 7) * get16(bda_page_size);
    uint32_t off = clamp_window(start + static_cast<uint32_t>(row) * 160 + column * 2u) & ~1u;
    return segment_memory(video_segment()) + off;
}

uint8_t Machine::video_mode_number() const { return image_->bda[bda_video_mode]; }
uint8_t Machine::active_page() const { return image_->bda[bda_active_page] & 7; }

void Machine::cursor(uint8_t page, uint8_t* row, uint8_t* column) const {
    uint16_t v = get16(static_cast<uint16_t>(bda_cursor_pos + (page & 7) * 2));
    *row = static_cast<uint8_t>(v >> 8);
    *column = static_cast<uint8_t>(v);
}

void Machine::set_cursor(uint8_t page, uint8_t row, uint8_t column) {
    put16(static_cast<uint16_t>(bda_cursor_pos + (page & 7) * 2),
          static_cast<uint16_t>(row << 8 | column));
}

bool Machine::cursor_hidden() const {
    // Start line with bit 5 set (or above the end line on some adapters) hides it.
    return (image_->bda[bda_cursor_shape + 1] & 0x20) != 0;
}

void Machine::scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                        uint8_t bottom, uint8_t right) {
    const uint8_t last_row = static_cast<uint8_t>(rows() - 1);
    const uint8_t last_column = static_cast<uint8_t>(columns() - 1);
    if (bottom > last_row) bottom = last_row;
    if (right > last_column) right = last_column;
    if (top > bottom || left > right) return;
    const uint8_t page = active_page();
    const int height = bottom - top + 1;
    if (lines == 0 || lines >= height) lines = static_cast<uint8_t>(height);
    for (int r = top; r <= bottom; ++r) {
        const int from = r + lines;
        for (int c = left; c <= right; ++c) {
            uint8_t* dst = cell(page, static_cast<uint8_t>(r), static_cast<uint8_t>(c));
            if (from <= bottom) {
                const uint8_t* src = cell(page, static_cast<uint8_t>(from), static_cast<uint8_t>(c));
                dst[0] = src[0];
                dst[1] = src[1];
            } else {
                dst[0] = ' ';
                dst[1] = attribute;
            }
        }
    }
}

void Machine::teletype(uint8_t ch, uint8_t page) {
    uint8_t row, col;
    cursor(page, &row, &col);
    const uint8_t last_row = static_cast<uint8_t>(rows() - 1);
    bool line_feed = false;
    switch (ch) {
    case 7:
        ++image_->beeps;
        return;
    case 8:
        if (col > 0) --col;
        break;
    case 13:
        col = 0;
        break;
    case 10:
        line_feed = true;
        break;
    default:
        cell(page, row, col)[0] = ch;  // the character only: the cell keeps its attribute
        if (++col >= columns()) {
            col = 0;
            line_feed = true;
        }
        break;
    }
    if (line_feed) {
        if (row < last_row) {
            ++row;
        } else {
            // The new bottom line takes the attribute of the cell the cursor is on.
            const uint8_t attribute = cell(page, row, col)[1];
            if (page == active_page() && row == last_row) {
                scroll_up(1, attribute, 0, 0, last_row, static_cast<uint8_t>(columns() - 1));
            }
            if (row > last_row) row = last_row;  // a cursor placed below the screen comes back
        }
    }
    set_cursor(page, row, col);
}

uint8_t Machine::ega_information(uint8_t bl) const {
    if (bl != 0x10 || !answers_ega_call(image_->settings.adapter)) return bl;
    return 3;  // 256 KiB of display memory
}

uint8_t Machine::in_port(uint16_t port) {
    // Input status register 1: bit 0 display enable (horizontal retrace),
    // bit 3 vertical retrace. Each read advances the beam, so a wait for
    // either edge ends after a few reads.
    if (port == 0x3DA || port == 0x3BA) {
        uint32_t n = ++image_->port_reads;
        uint8_t v = 0;
        if (n & 1) v |= 0x01;
        if ((n & 7) == 7) v |= 0x08;
        return v;
    }
    return 0xFF;
}

// ---- keyboard -------------------------------------------------------------

bool Machine::keyboard_pointers(uint16_t* head, uint16_t* tail) {
    *head = get16(bda_kbd_head);
    *tail = get16(bda_kbd_tail);
    auto sane = [](uint16_t p) { return p >= bda_kbd_buffer && p < kbd_buffer_end && !(p & 1); };
    if (!sane(*head) || !sane(*tail)) {
        keyboard_flush();
        *head = *tail = bda_kbd_buffer;
        return false;
    }
    return true;
}

static uint16_t next_slot(uint16_t p) {
    p = static_cast<uint16_t>(p + 2);
    return p >= kbd_buffer_end ? uint16_t{bda_kbd_buffer} : p;
}

bool Machine::keyboard_push(uint16_t key) {
    uint16_t head, tail;
    keyboard_pointers(&head, &tail);
    uint16_t next = next_slot(tail);
    if (next == head) return false;
    put16(tail, key);
    put16(bda_kbd_tail, next);
    return true;
}

bool Machine::keyboard_peek(uint16_t* key) {
    uint16_t head, tail;
    if (!keyboard_pointers(&head, &tail) || head == tail) return false;
    *key = get16(head);
    return true;
}

bool Machine::keyboard_pop(uint16_t* key) {
    uint16_t head, tail;
    if (!keyboard_pointers(&head, &tail) || head == tail) return false;
    *key = get16(head);
    put16(bda_kbd_head, next_slot(head));
    return true;
}

void Machine::keyboard_flush() {
    put16(bda_kbd_head, bda_kbd_buffer);
    put16(bda_kbd_tail, bda_kbd_buffer);
}

std::vector<uint16_t> Machine::keyboard_contents() {
    std::vector<uint16_t> keys;
    uint16_t head, tail;
    if (!keyboard_pointers(&head, &tail)) return keys;
    for (uint16_t p = head; p != tail; p = next_slot(p)) keys.push_back(get16(p));
    return keys;
}

}  // namespace platform::host::pc
