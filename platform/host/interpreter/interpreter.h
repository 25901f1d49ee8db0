// The kit's command interpreter: the program COMSPEC names on the host PC.
//
// Command tail:
//   /C COMMAND   runs COMMAND and ends with its exit code (the program's,
//                or 0/1 for an internal command), so that a caller such as
//                the installer learns that an archive program failed.
//   /K COMMAND   runs COMMAND, then goes on with the prompt.
//   (nothing)    the prompt.
// Other switches (/E:n, /P) are accepted and ignored.
//
// A command is a drive change ("C:"), an internal command (CD/CHDIR, DIR,
// COPY, TYPE, CLS, VER, MD/MKDIR, EXIT) or a program, named by its DOS path
// or name; a name without an extension is looked for as NAME.COM, then
// NAME.EXE (then the bare name, for host programs without one), in the
// directory given or the current one.
//
// Relies on: the DOS layer (HostServices) for files, directories and
// program execution; the current drive and directories live in the PC's
// DosState, so a drive change holds for the program that started the
// interpreter. At the prompt (on the host PC) the interpreter catches
// CTRL-BREAK itself: a break cancels the line or the internal command and
// gives a new prompt, and so does a break or Abort at the critical-error
// question; the end of headless input ends the interpreter as a break does.
// A file that COPY is writing when a break ends it is deleted.
#pragma once

#include <stdint.h>

#include <string>

#include "platform/services.h"

namespace platform::host {
class HostServices;
}

namespace platform::host::interpreter {

// The program entry (for host_main): a program of the host layer itself,
// given the host's services whole.
void interpreter_main(HostServices& host);

class Interpreter {
public:
    explicit Interpreter(HostServices& host);

    // Runs one command line; gives its exit code.
    uint8_t run_line(const std::string& line);
    // The prompt until EXIT (or the end of input); first_command (/K) runs
    // first, as though typed at the first prompt.
    void interactive(const std::string* first_command = nullptr);
    // EXIT was given.
    bool exit_requested() const { return exit_requested_; }

    // The prompt text: drive, current directory and ">".
    std::string prompt();
    // Console output through DOS (with its break check).
    void say(const std::string& text);

private:
    bool interrupted();  // a break caught during an internal command
    uint8_t change_drive(char letter);
    uint8_t cd(const std::string& args);
    uint8_t dir(const std::string& args);
    uint8_t copy(const std::string& args);
    uint8_t type(const std::string& args);
    uint8_t cls();
    uint8_t ver();
    uint8_t md(const std::string& args);
    uint8_t external(const std::string& word, const std::string& rest);
    enum class Copied { done, failed, disk_full, broken };
    Copied copy_file(const std::string& from, const std::string& to);

    HostServices& host_;
    bool exit_requested_ = false;
    bool screen_cleared_ = false;  // CLS: the next prompt goes on the top row
};

}  // namespace platform::host::interpreter
