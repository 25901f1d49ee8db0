// Helpers for the host DOS layer tests: temporary folders, a console that
// records output and plays scripted keys, a machine of HostServices over
// temporary drives, and running code in a child process.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/host_services.h"

namespace host_test {

using namespace platform;
using namespace platform::host;

// A folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tallyset-host-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = std::filesystem::canonical(pattern).string();
    }
    ~TempDir() {
        std::error_code ec;
        // Folders without write permission would keep their entries.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

    void write(const std::string& rel, const std::string& bytes) const {
        const std::filesystem::path p = path_ + "/" + rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    void mkdir(const std::string& rel) const { std::filesystem::create_directories(path_ + "/" + rel); }
    std::string read(const std::string& rel) const {
        std::ifstream in(path_ + "/" + rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string& rel) const {
        struct stat st;
        return ::lstat((path_ + "/" + rel).c_str(), &st) == 0;
    }

private:
    std::string path_;
};

// A console that records what the program writes and plays keys from a
// script. A key asked for when the script is used up fails the test.
class FakeConsole final : public Console {
public:
    std::string output;
    std::string keys;
    size_t next_key = 0;
    DosState state{};
    bool shut_down = false;
    bool break_pending = false;

    FakeConsole() {
        state.current_drive = 2;
        for (auto& d : state.current_directory) d[0] = '\\';
    }

    void console_out(uint8_t ch) override { output += static_cast<char>(ch); }
    uint8_t console_in_echo() override {
        const uint8_t k = take_key();
        output += static_cast<char>(k);
        return k;
    }
    DirectKey direct_console_in() override {
        if (next_key >= keys.size()) return DirectKey{false, 0};
        return DirectKey{true, take_key()};
    }
    void buffered_input(uint8_t* buffer) override {
        uint8_t n = 0;
        for (;;) {
            const uint8_t k = take_key();
            if (k == '\r') break;
            if (n + 1 < buffer[0]) buffer[2 + n++] = k;
        }
        buffer[1] = n;
        buffer[2 + n] = '\r';
        output += '\r';
    }
    VideoMode video_mode() override { return VideoMode{3, 80, 0}; }
    void set_cursor(uint8_t, uint8_t, uint8_t) override {}
    void scroll_up(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) override {}
    void teletype(uint8_t ch, uint8_t) override { output += static_cast<char>(ch); }
    uint8_t ega_information(uint8_t bl) override { return bl; }
    uint8_t in_port(uint16_t) override { return 0; }
    void disable_interrupts() override {}
    void enable_interrupts() override {}
    uint8_t* machine_segment(uint16_t) override { return nullptr; }
    DosState* dos_state() override { return &state; }
    bool take_break() override {
        const bool b = break_pending;
        break_pending = false;
        return b;
    }
    void shutdown() override { shut_down = true; }

private:
    uint8_t take_key() {
        if (next_key >= keys.size()) {
            ADD_FAILURE() << "the program asked for a key beyond the script";
            return 0x1A;
        }
        return static_cast<uint8_t>(keys[next_key++]);
    }
};

// Thrown by the terminator the tests install, in place of the process exit.
struct ProgramEnded {
    uint8_t code;
};

inline void throw_ended(uint8_t code) { throw ProgramEnded{code}; }

// HostServices over drive C: (a temporary folder) and a fake console.
class Machine {
public:
    explicit Machine(HostSettings settings = {}) : settings_(std::move(settings)) {}

    TempDir c;
    FakeConsole console;

    // Builds the services on first use, so a test can change the setup first.
    HostServices& dos() {
        if (!dos_) {
            ProgramSetup setup;
            setup.settings = settings_;
            EXPECT_TRUE(setup.drives.map(2, c.path()));
            for (const auto& [drive, folder] : extra_drives) EXPECT_TRUE(setup.drives.map(drive, folder));
            setup.own_dos_path = own_dos_path;
            setup.command_tail = command_tail;
            setup.environment = environment;
            dos_ = std::make_unique<HostServices>(console, std::move(setup));
            dos_->set_terminator(throw_ended);
        }
        return *dos_;
    }

    HostSettings& settings() { return settings_; }
    std::vector<std::pair<uint8_t, std::string>> extra_drives;
    std::string own_dos_path = "C:\\PROG.EXE";
    std::string command_tail;
    std::vector<std::string> environment;

    // Convenience calls with plain buffers.
    uint16_t write(uint16_t handle, const std::string& bytes, uint16_t* written = nullptr) {
        std::string copy = bytes;
        const Result r = dos().write_file(handle, near_buffer(reinterpret_cast<uint8_t*>(copy.data())),
                                          static_cast<uint16_t>(copy.size()));
        if (written != nullptr) *written = r.value;
        return r.error;
    }
    std::string read(uint16_t handle, uint16_t count, uint16_t* error = nullptr) {
        std::string buffer(count, '\0');
        const Result r = dos().read_file(handle, near_buffer(reinterpret_cast<uint8_t*>(buffer.data())), count);
        if (error != nullptr) *error = r.error;
        buffer.resize(r.error == 0 ? r.value : 0);
        return buffer;
    }

private:
    HostSettings settings_;
    std::unique_ptr<HostServices> dos_;
};

struct ChildResult {
    int exit_code;  // -signal when it died of a signal
    std::string output;
};

// Runs body in a child process with input as its standard input and its
// standard output collected; body's return value is the exit code.
inline ChildResult run_in_child(const std::function<int()>& body, const std::string& input = "") {
    int in_pipe[2], out_pipe[2];
    if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) return {-1000, ""};
    ::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        const int code = body();
        ::fflush(nullptr);
        ::_exit(code);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (!input.empty()) (void)!::write(in_pipe[1], input.data(), input.size());
    ::close(in_pipe[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out_pipe[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
    ::close(out_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return {code, output};
}

}  // namespace host_test
