// The PC's video BIOS and keyboard buffer, over the machine image.
//
// These are the routines the ROM BIOS would run: teletype output, window
// scrolling, cursor placement, the mode and EGA information calls, the CRT
// status port, and the keyboard buffer in the BIOS data area as the
// keyboard interrupt fills it and interrupt 16h empties it. They only touch
// the image; locking is the caller's (the keyboard buffer must be changed
// under the image lock, video memory may be written at any time, as on the
// real machine, where the display reads it concurrently).
//
// Guarantees: every write stays inside the image's video memory, whatever
// the cursor, the window or the page say; a keyboard buffer whose pointers
// a program has set to nonsense reads as empty and is reset rather than
// read outside 0040:001E..003D.
#pragma once

#include <stdint.h>

#include <vector>

#include "platform/host/pc/pc_image.h"

namespace platform::host::pc {

class Machine {
public:
    explicit Machine(PcImage* image) : image_(image) {}

    PcImage* image() const { return image_; }

    // Video memory as the program sees it.
    uint16_t video_segment() const;          // B000h or B800h
    uint8_t* segment_memory(uint16_t seg);   // 0040h, B000h..BFFFh; null otherwise
    uint8_t rows() const;                    // visible rows: 25, 43 or 50
    uint8_t columns() const { return 80; }
    // The first cell of the active page (character byte, attribute byte, ...).
    const uint8_t* visible_cells() const;

    // Interrupt 10h.
    uint8_t video_mode_number() const;
    uint8_t active_page() const;
    void cursor(uint8_t page, uint8_t* row, uint8_t* column) const;  // 0-based
    void set_cursor(uint8_t page, uint8_t row, uint8_t column);
    bool cursor_hidden() const;
    void scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                   uint8_t right);
    // AH = 0Eh; a BEL counts a beep instead of being shown.
    void teletype(uint8_t ch, uint8_t page);
    uint8_t ega_information(uint8_t bl) const;
    uint8_t in_port(uint16_t port);

    // Keyboard buffer (image lock held). A word is scan code high, character low.
    bool keyboard_push(uint16_t key);  // false when full (the key is lost)
    bool keyboard_pop(uint16_t* key);
    bool keyboard_peek(uint16_t* key);
    void keyboard_flush();
    std::vector<uint16_t> keyboard_contents();

private:
    uint16_t get16(uint16_t off) const;
    void put16(uint16_t off, uint16_t v);
    bool keyboard_pointers(uint16_t* head, uint16_t* tail);
    uint8_t* cell(uint8_t page, uint8_t row, uint8_t column);

    PcImage* image_;
};

}  // namespace platform::host::pc
