// A host PC in test memory: a private machine image, headless, whose
// standard input is a pipe holding the given bytes (then closed, so the
// input ends there), and whose transcript goes to a second pipe.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/host/pc/pc_console.h"

namespace pc_test {

using namespace platform::host::pc;
using platform::DirectKey;
using platform::host::DosState;

class TestPc {
public:
    explicit TestPc(std::string input = "", PcSettings settings = {Adapter::vga, 25, 0}) {
        MappedImage m = create_private_image();
        EXPECT_NE(m.image, nullptr);
        init_image(m.image, settings, /*headless=*/true);
        m.image->dos.current_drive = 2;
        for (auto& d : m.image->dos.current_directory) std::strcpy(d, "\\");
        int in[2], out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe2(out, O_NONBLOCK), 0);
        EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(in[1]);
        in_ = in[0];
        out_read_ = out[0];
        out_write_ = out[1];
        PcOptions o;
        o.in_fd = in_;
        o.out_fd = out_write_;
        console_ = std::make_unique<PcConsole>(m, o);
    }
    ~TestPc() {
        console_.reset();
        close(in_);
        close(out_read_);
        close(out_write_);
    }

    PcConsole& console() { return *console_; }
    Machine& machine() { return console_->machine(); }
    PcImage* image() { return console_->image(); }

    const uint8_t* cells() { return machine().visible_cells(); }
    uint8_t ch(int row, int col) { return cells()[row * 160 + col * 2]; }
    uint8_t attr(int row, int col) { return cells()[row * 160 + col * 2 + 1]; }
    // The characters of one row (0-based), trailing spaces removed.
    std::string row_text(int row) {
        std::string s;
        for (int c = 0; c < 80; ++c) s += static_cast<char>(ch(row, c));
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    void fill(uint8_t c, uint8_t a) {
        uint8_t* v = console_->machine_segment(machine().video_segment());
        for (int i = 0; i < machine().rows() * 80; ++i) {
            v[i * 2] = c;
            v[i * 2 + 1] = a;
        }
    }
    void print(const std::string& s) {
        for (unsigned char c : s) console_->console_out(c);
    }
    std::pair<int, int> cursor() {
        uint8_t r, c;
        machine().cursor(0, &r, &c);
        return {r, c};
    }
    // What the console wrote to its transcript so far.
    std::string transcript() {
        console_->flush();
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = read(out_read_, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        return s;
    }
    void stuff(std::initializer_list<uint16_t> keys) {
        for (uint16_t k : keys) EXPECT_TRUE(console_->press(k));
    }

private:
    std::unique_ptr<PcConsole> console_;
    int in_ = -1, out_read_ = -1, out_write_ = -1;
};

}  // namespace pc_test
