// DOS console on the host PC (see pc_console.h).
#include "platform/host/pc/pc_console.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/host/cp437.h"
#include "platform/host/drives.h"
#include "platform/host/pc/front_end.h"
#include "platform/host/pc/screen_dump.h"
#include "platform/control_bytes.h"

namespace platform::host::pc {

namespace {

constexpr uint8_t break_by_key = 1;
constexpr uint8_t break_by_end_of_input = 2;
constexpr int lone_escape_ms = 50;

void write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // output gone: nothing to tell the program
        done += static_cast<size_t>(n);
    }
}

}  // namespace

// Holds the image lock for one operation, unless this thread already holds
// it because the program disabled interrupts.
class PcConsole::Locked {
public:
    explicit Locked(PcConsole& c) {
        if (!(c.interrupts_off_ && c.interrupts_owner_ == std::this_thread::get_id())) lock_.emplace(c.image());
    }

private:
    std::optional<ImageLock> lock_;
};

PcConsole::PcConsole(MappedImage image, PcOptions options)
    : image_(image),
      machine_(image.image),
      options_(std::move(options)),
      decoder_(/*lf_is_enter=*/true, /*utf8=*/false) {
    if (options_.out_fd >= 0) transcript_glyphs_ = isatty(options_.out_fd) == 1;
    if (options_.creator && options_.front_end) {
        front_end_ = std::make_unique<FrontEnd>(*this, options_.in_fd, options_.out_fd);
        if (!front_end_->start()) {
            // No terminal after all: run headless, with the transcript on the output.
            front_end_.reset();
            image_.image->headless = 1;
            transcript_glyphs_ = isatty(options_.out_fd) == 1;
        } else {
            options_.out_fd = -1;  // the front end owns the terminal
        }
    }
}

PcConsole::~PcConsole() {
    shutdown();
    unmap_image(image_);
}

// ---- output ----------------------------------------------------------------

void PcConsole::write_transcript(uint8_t ch) {
    if (options_.out_fd < 0) return;
    if (!transcript_glyphs_) {
        transcript_ += static_cast<char>(ch);
    } else if (ch == 13 || ch == 10 || ch == 8) {
        transcript_ += static_cast<char>(ch);
    } else if (ch != 7) {
        append_cp437_glyph(transcript_, ch);
    }
    if (ch == 10 || transcript_.size() >= 4096) flush();
}

void PcConsole::flush() {
    if (options_.out_fd >= 0 && !transcript_.empty()) write_all(options_.out_fd, transcript_);
    transcript_.clear();
}

void PcConsole::console_out(uint8_t ch) {
    empty_polls_at_end_ = 0;
    if (image_.image->break_pending && !catch_breaks_) return;  // DOS acts on the break first
    write_transcript(ch);
    const uint8_t page = machine_.active_page();
    if (ch == 9) {
        uint8_t row, col;
        do {
            machine_.teletype(' ', page);
            machine_.cursor(page, &row, &col);
        } while (col % 8 != 0);
        return;
    }
    machine_.teletype(ch, page);
}

void PcConsole::echo(uint8_t ch) {
    // The line editor shows control characters as "^" and the letter.
    if (ch < 0x20 && ch != 9) {
        console_out('^');
        console_out(static_cast<uint8_t>(ch + 0x40));
    } else {
        console_out(ch);
    }
}

// ---- keys ------------------------------------------------------------------

bool PcConsole::press(uint16_t key) {
    Locked l(*this);
    if (!machine_.keyboard_push(key)) {
        ++image_.image->beeps;  // the BIOS beeps and drops the key
        return false;
    }
    signal_key_push(image_.image);
    return true;
}

bool PcConsole::offer(uint16_t key) {
    Locked l(*this);
    if (!machine_.keyboard_push(key)) return false;
    signal_key_push(image_.image);
    return true;
}

void PcConsole::press_break() {
    Locked l(*this);
    image_.image->break_pending = break_by_key;
    machine_.keyboard_flush();
    (void)machine_.keyboard_push(0x0000);  // the buffer was just emptied: there is room
    image_.image->bda[bda_break_flag] |= 0x80;
    signal_key_push(image_.image);
}

void PcConsole::change_disks() {
    Locked l(*this);
    ++image_.image->disk_changes_waiting;
}

void PcConsole::take_disk_changes() {
    Locked l(*this);
    PcImage& m = *image_.image;
    for (; m.disk_changes_waiting > 0; --m.disk_changes_waiting)
        (void)put_in_next_disks(m.dos);  // without a set the key does nothing
}

DosState* PcConsole::dos_state() {
    take_disk_changes();
    return &image_.image->dos;
}

void PcConsole::raise_break_locked() {
    if (!image_.image->break_pending) image_.image->break_pending = break_by_end_of_input;
    machine_.keyboard_flush();
    (void)machine_.keyboard_push(0x0000);
    signal_key_push(image_.image);
}

void PcConsole::feed_from_input(bool may_block) {
    std::vector<KeyEvent> events;
    for (;;) {
        pollfd p{options_.in_fd, POLLIN, 0};
        int timeout = decoder_.pending() ? lone_escape_ms : (may_block ? -1 : 0);
        int r = ::poll(&p, 1, timeout);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) {
            if (decoder_.pending()) {
                decoder_.resolve_pending(events);
                if (!events.empty()) break;
                continue;
            }
            return;  // polling and nothing there
        }
        uint8_t byte;
        ssize_t n = r < 0 ? 0 : ::read(options_.in_fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            decoder_.resolve_pending(events);
            Locked l(*this);
            image_.image->input_ended = 1;
            break;
        }
        decoder_.feed(byte, events);
        if (!events.empty() && !decoder_.pending()) break;
    }
    for (const KeyEvent& e : events) {
        if (e.is_break) press_break();
        else if (e.key == key::disk_change) change_disks();
        else press(e.key);
    }
    take_disk_changes();  // this is the program's thread: the disks go in as the keys are read
}

bool PcConsole::next_key(uint16_t* key, Wait wait, bool stop_on_break) {
    flush();
    for (;;) {
        bool ended;
        {
            Locked l(*this);
            if (stop_on_break && image_.image->break_pending) return false;
            if (machine_.keyboard_pop(key)) return true;
            ended = image_.image->input_ended != 0;
            if (!image_.image->headless) {
                if (wait == Wait::poll) return false;
                // Keys come from the creator's front end; when that program is
                // gone (killed), none will ever come: the end of input.
                if (!options_.creator && ::kill(image_.image->creator_pid, 0) != 0 && errno == ESRCH) {
                    image_.image->input_ended = 1;
                    raise_break_locked();
                    return false;
                }
                wait_for_key_push(image_.image, 50);
                continue;
            }
            if (ended) {
                if (wait == Wait::block) {
                    raise_break_locked();
                    return false;
                }
                // A program polling again and again at the end of input waits
                // for a key that cannot come: that is a break.
                if (++empty_polls_at_end_ < 2) return false;
                empty_polls_at_end_ = 0;
                raise_break_locked();
                continue;  // gives the 0000h key; the next output ends the program
            }
        }
        feed_from_input(wait == Wait::block);
        if (wait == Wait::poll) {
            Locked l(*this);
            if (machine_.keyboard_pop(key)) return true;
            if (!image_.image->input_ended) return false;
        }
    }
}

uint8_t PcConsole::console_in_echo() {
    empty_polls_at_end_ = 0;
    if (pending_scan_ >= 0) {
        uint8_t s = static_cast<uint8_t>(pending_scan_);
        pending_scan_ = -1;
        return s;
    }
    uint16_t k;
    if (!next_key(&k, Wait::block, true)) return 3;
    const uint8_t ch = static_cast<uint8_t>(k);
    if (ch == 0) {
        pending_scan_ = k >> 8;
        return 0;
    }
    if (ch == 3) {  // CTRL-C typed into the buffer by a program: DOS takes it as a break
        Locked l(*this);
        image_.image->break_pending = break_by_key;
        return 3;
    }
    console_out(ch);
    return ch;
}

DirectKey PcConsole::direct_console_in() {
    if (pending_scan_ >= 0) {
        uint8_t s = static_cast<uint8_t>(pending_scan_);
        pending_scan_ = -1;
        return DirectKey{true, s};
    }
    uint16_t k;
    if (!next_key(&k, Wait::poll, false)) {
        // Give the rest of the PC a moment: a program polls in a tight loop.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        return DirectKey{false, 0};
    }
    const uint8_t ch = static_cast<uint8_t>(k);
    if (ch == 0) pending_scan_ = k >> 8;
    return DirectKey{true, ch};
}

// Buffered keyboard input (0Ah). buffer[0] is the size including the CR;
// when buffer[1] is below it and the bytes from buffer[2] on hold that many
// characters and a CR, they are the template that F1, F3 and the right
// arrow copy from. The line echoes as it is typed; editing keys:
// Backspace/left arrow (delete the last character), ESC (cancel: "\" and a
// new line at the starting column), F1/right arrow (one template character),
// F2 x (template up to x), F3 (rest of the template), F4 x (skip template
// up to x), Delete (skip one template character), Insert (insert mode:
// typed characters do not use up the template), F5 (the line becomes the
// template: "@" and a new line). A character that does not fit beeps. ENTER
// stores the CR and echoes it (CR only: the caller moves to the next line).
void PcConsole::buffered_input(uint8_t* buffer) {
    empty_polls_at_end_ = 0;
    const int size = buffer[0];
    if (size == 0) return;
    std::string tmpl;
    if (buffer[1] < size && buffer[2 + buffer[1]] == 13)
        tmpl.assign(reinterpret_cast<const char*>(buffer + 2), buffer[1]);
    std::string line;
    std::vector<int> widths;  // screen columns each character took when echoed
    size_t tpos = 0;          // template position
    bool insert = false;
    const uint8_t page = machine_.active_page();
    uint8_t start_row, start_col;
    machine_.cursor(page, &start_row, &start_col);

    auto column = [&] {
        uint8_t r, c;
        machine_.cursor(page, &r, &c);
        return static_cast<int>(c);
    };
    // A character copied from the template uses it up also in insert mode;
    // only a typed character leaves the template where it is then.
    auto add = [&](uint8_t ch, bool from_template = false) {
        if (static_cast<int>(line.size()) >= size - 1) {
            console_out(7);
            return false;
        }
        const int before = column();
        line += static_cast<char>(ch);
        echo(ch);
        int w = column() - before;
        widths.push_back(w > 0 ? w : 1);
        if ((from_template || !insert) && tpos < tmpl.size()) ++tpos;
        return true;
    };
    auto rub_out = [&] {
        if (line.empty()) return;
        for (int i = 0; i < widths.back(); ++i) {
            console_out(8);
            console_out(' ');
            console_out(8);
        }
        line.pop_back();
        widths.pop_back();
        if (tpos > 0) --tpos;
    };
    auto new_line = [&](uint8_t mark) {
        console_out(mark);
        console_out(13);
        console_out(10);
        for (int i = 0; i < start_col; ++i) console_out(' ');
        line.clear();
        widths.clear();
        tpos = 0;
        insert = false;
    };
    auto read = [&](uint16_t* k) {
        if (next_key(k, Wait::block, true)) return true;
        // A break (or the end of input): the line is given up. The DOS layer
        // ends the program; a program that catches breaks finds an empty line.
        buffer[1] = 0;
        buffer[2] = 13;
        return false;
    };

    for (;;) {
        uint16_t k;
        if (!read(&k)) return;
        const uint8_t ch = static_cast<uint8_t>(k), scan = static_cast<uint8_t>(k >> 8);
        if (ch == 0) {
            switch (scan) {
            case key::f1:
            case key::right:
                if (tpos < tmpl.size()) add(static_cast<uint8_t>(tmpl[tpos]), true);
                break;
            case key::f3:
                while (tpos < tmpl.size() && add(static_cast<uint8_t>(tmpl[tpos]), true)) {
                }
                break;
            case key::f2:
            case key::f4: {
                uint16_t k2;
                if (!read(&k2)) return;
                const char target = static_cast<char>(k2);
                if (static_cast<uint8_t>(k2) == 0) break;
                const size_t found = tmpl.find(target, tpos + 1);
                if (found == std::string::npos) break;
                if (scan == key::f4) {
                    tpos = found;
                } else {
                    while (tpos < found && add(static_cast<uint8_t>(tmpl[tpos]), true)) {
                    }
                }
                break;
            }
            case key::f5:
                tmpl = line;
                new_line('@');
                break;
            case key::del:
                if (tpos < tmpl.size()) ++tpos;
                break;
            case key::insert:
                insert = !insert;
                break;
            case key::left:
                rub_out();
                break;
            default:
                break;  // other extended keys do nothing here
            }
            continue;
        }
        switch (ch) {
        case carriage_return:
            std::memcpy(buffer + 2, line.data(), line.size());
            buffer[2 + line.size()] = carriage_return;
            buffer[1] = static_cast<uint8_t>(line.size());
            console_out(carriage_return);
            return;
        case backspace:
            rub_out();
            break;
        case escape:
            new_line('\\');
            break;
        case line_feed:
            // CTRL-ENTER: the line goes on at the start of the next screen line.
            console_out(carriage_return);
            console_out(line_feed);
            break;
        case 3: {
            Locked l(*this);
            image_.image->break_pending = break_by_key;
            buffer[1] = 0;
            buffer[2] = 13;
            return;
        }
        default:
            add(ch);
            break;
        }
    }
}

bool PcConsole::take_break() {
    if (catch_breaks_) return false;
    Locked l(*this);
    if (!image_.image->break_pending) return false;
    image_.image->break_pending = 0;
    image_.image->bda[bda_break_flag] &= 0x7F;
    uint16_t k;
    if (machine_.keyboard_peek(&k) && k == 0) (void)machine_.keyboard_pop(&k);
    pending_scan_ = -1;
    return true;
}

PcConsole::Caught PcConsole::caught_break() {
    Locked l(*this);
    const uint8_t kind = image_.image->break_pending;
    if (!kind) return Caught::none;
    image_.image->break_pending = 0;
    image_.image->bda[bda_break_flag] &= 0x7F;
    uint16_t k;
    if (machine_.keyboard_peek(&k) && k == 0) (void)machine_.keyboard_pop(&k);
    pending_scan_ = -1;
    return kind == break_by_end_of_input ? Caught::end_of_input : Caught::break_key;
}

// ---- video BIOS and hardware ----------------------------------------------

VideoMode PcConsole::video_mode() {
    return VideoMode{machine_.video_mode_number(), machine_.columns(), machine_.active_page()};
}

void PcConsole::set_cursor(uint8_t page, uint8_t row, uint8_t column) {
    machine_.set_cursor(page, row, column);
}

void PcConsole::scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                          uint8_t bottom, uint8_t right) {
    machine_.scroll_up(lines, attribute, top, left, bottom, right);
}

void PcConsole::teletype(uint8_t ch, uint8_t page) { machine_.teletype(ch, page); }

uint8_t PcConsole::ega_information(uint8_t bl) { return machine_.ega_information(bl); }

uint8_t PcConsole::in_port(uint16_t port) { return machine_.in_port(port); }

void PcConsole::disable_interrupts() {
    if (interrupts_off_) return;
    interrupts_lock_.emplace(image_.image);
    interrupts_off_ = true;
    interrupts_owner_ = std::this_thread::get_id();
}

void PcConsole::enable_interrupts() {
    if (!interrupts_off_) return;
    interrupts_off_ = false;
    interrupts_lock_.reset();
}

uint8_t* PcConsole::machine_segment(uint16_t seg) {
    return machine_.segment_memory(seg);
}

// ---- end -------------------------------------------------------------------

void PcConsole::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    enable_interrupts();
    flush();
    if (!options_.creator) return;
    if (front_end_) front_end_->stop();
    if (!options_.dump_path.empty()) {
        take_disk_changes();  // the dump shows the disks as the user last put them in
        std::string dump;
        {
            Locked l(*this);
            dump = screen_dump(machine_, image_.image->dos);
        }
        if (FILE* f = std::fopen(options_.dump_path.c_str(), "wb")) {
            std::fwrite(dump.data(), 1, dump.size(), f);
            std::fclose(f);
        } else {
            std::fprintf(stderr, "tallyset: cannot write the screen dump %s: %s\n",
                         options_.dump_path.c_str(), std::strerror(errno));
        }
    }
}

}  // namespace platform::host::pc
