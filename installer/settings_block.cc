// The settings block in the program's initialised data.
//
// The block lives in a section of its own, so that the build can place it at
// the very end of the file-backed data of the program file; setup finds it
// there by its marker and rewrites its slot on disk. The bytes are made at
// compile time, so the marker text appears in the object only once, inside
// the block. The block is not const: it is data of the program image that
// the file supplies, never a constant the compiler may fold away.
#include "installer/settings_block.h"

namespace installer {
namespace {

constexpr uint16_t marker_item_tag = 0x0101;
constexpr uint16_t record_item_tag = 0x0102;
constexpr uint16_t end_of_items = 0xFFFF;

struct Builder {
    SettingsBlock block{};
    uint16_t at = 0;

    constexpr void byte(uint8_t b) { block.bytes[at++] = b; }
    constexpr void word(uint16_t w) {
        byte(static_cast<uint8_t>(w));
        byte(static_cast<uint8_t>(w >> 8));
    }
    constexpr void text(const char* s) {
        while (*s != 0) byte(static_cast<uint8_t>(*s++));
    }
    constexpr void field(const char* s) {
        text(s);
        byte(0xB3);
    }
};

constexpr Builder shipped_block() {
    Builder b;
    b.word(marker_item_tag);
    b.text(" \"");
    for (uint16_t i = 0; i < marker_length; ++i) b.byte(marker_letter(i));
    b.text("\"");
    b.byte(0);
    b.word(record_item_tag);
    b.text(" \"");
    // The shipped record (84 bytes), then 35 spaces and eleven digits that
    // follow the tenth separator and are never read as a field.
    b.field(" Type SCRIBTEK (and press ENTER) to start...");
    b.field("1");
    b.field("");
    b.field("Y");
    b.field("SCRIBX.EXE");
    b.field("400000");
    b.field("");
    b.field("0");
    b.field("15");
    b.field("C:\\SCRIBX");
    for (int i = 0; i < 35; ++i) b.byte(' ');
    b.text("01234567890");
    b.text("\"");
    b.byte(0);
    b.word(end_of_items);
    return b;
}

static_assert(shipped_block().at == settings_block_size);

}  // namespace

[[gnu::section(".tallyset_settings"), gnu::used]] constinit SettingsBlock settings_block =
    shipped_block().block;

}  // namespace installer
