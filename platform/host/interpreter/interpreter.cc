// The kit's command interpreter (see interpreter.h).
#include "platform/host/interpreter/interpreter.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/host/drives.h"
#include "platform/host/host_services.h"
#include "platform/control_bytes.h"

namespace platform::host::interpreter {

namespace {

// Read and write counts are 16-bit, so a block must stay at or below 65,535 bytes; 65,536 would
// reach read_file as 0.
constexpr size_t copy_block = 32768;

// Changes a to z only. Bytes above 7Fh keep their value, so accented letters in a DOS name are
// left as typed.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

std::string upper(std::string s) {
    for (char& c : s) c = upper(c);
    return s;
}

// What separates words on a command line. Comma, semicolon and equals sign count as well as space
// and tab, so "COPY A.TXT,B.TXT" has two arguments.
bool blank(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '='; }

std::string trim_left(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    return s.substr(i);
}

std::string trim(const std::string& s) {
    std::string t = trim_left(s);
    while (!t.empty() && blank(t.back())) t.pop_back();
    return t;
}

// The words of an argument text; a switch ("/W") is a word of its own even
// when written against the word before it ("DIR/W").
std::vector<std::string> words(const std::string& s) {
    // A word is pushed only when it holds something, so runs of separators give no empty entries
    // and callers may look at w[0] without a test. "A.TXT /W/P" gives "A.TXT", "/W" and "/P".
    std::vector<std::string> out;
    std::string w;
    for (char c : s) {
        if (blank(c)) {
            if (!w.empty()) out.push_back(w);
            w.clear();
        } else if (c == '/' && !w.empty()) {
            out.push_back(w);
            w = "/";
        } else {
            w += c;
        }
    }
    if (!w.empty()) out.push_back(w);
    return out;
}

// The arguments without switches. Commands that go by this list ignore a switch they do not know
// instead of refusing it.
std::vector<std::string> plain_words(const std::string& s) {
    std::vector<std::string> out;
    for (const std::string& w : words(s))
        if (w[0] != '/') out.push_back(w);
    return out;
}

bool has_wildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// The directory part of a DOS path as typed ("A:\SUB\" of "A:\SUB\*.*", "A:"
// of "A:*.*", "" of "*.*"), and the last element.
void split_path(const std::string& path, std::string& folder, std::string& name) {
    // The colon counts as a separator and the cut keeps it in the folder, so folder + name is
    // again the path as typed.
    const size_t cut = path.find_last_of("\\/:");
    if (cut == std::string::npos) {
        folder.clear();
        name = path;
    } else {
        folder = path.substr(0, cut + 1);
        name = path.substr(cut + 1);
    }
}

// Adds a backslash only where one is needed. After a colon none may be added: "A:" with "X.TXT"
// must stay "A:X.TXT", in the current directory of A, while "A:\X.TXT" would name the root.
std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    const char last = folder.back();
    return last == '\\' || last == '/' || last == ':' ? folder + name : folder + "\\" + name;
}

std::string with_commas(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in front of a digit when the digits still to come, this one included, are a
        // multiple of three. For 1234567 that holds at i = 1 (6 left) and i = 4 (3 left), giving
        // "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string pad_left(const std::string& s, size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string pad_right(const std::string& s, size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// Unpacks a DOS date: day in bits 0 to 4, month in bits 5 to 8, years since 1980 above them. 5A21h
// holds 45, 1 and 1 and gives "01-01-25"; the remainder by 100 keeps the year at two digits from
// 2000 on.
std::string date_text(uint16_t date) {
    char b[16];
    std::snprintf(b, sizeof b, "%02u-%02u-%02u", (date >> 5) & 15u, date & 31u,
                  ((date >> 9) + 80u) % 100u);
    return b;
}

// Unpacks a DOS time: hour in bits 11 to 15, minute in bits 5 to 10; the seconds are dropped. Hour
// 0 shows as "12:00a", hour 12 as "12:00p" and 13:05 as " 1:05p".
std::string time_text(uint16_t time) {
    unsigned hour = time >> 11, minute = (time >> 5) & 63u;
    const char half = hour >= 12 ? 'p' : 'a';
    hour %= 12;
    if (hour == 0) hour = 12;
    char b[16];
    std::snprintf(b, sizeof b, "%2u:%02u%c", hour, minute, half);
    return b;
}

// What the abort handler throws: a break, or Abort at the critical-error
// question, ends the built-in command and the prompt comes back.
struct CommandAborted {};

// A DOS handle of a built-in command, closed when the command is done with
// it, also when an abort unwinds the command.
class OpenHandle {
public:
    OpenHandle(HostServices& host, uint16_t handle) : host_(host), handle_(handle) {}
    ~OpenHandle() { close(); }
    // Not copyable, because two owners would close the same handle number twice, and the second
    // close could hit a file that has been given the number since.
    OpenHandle(const OpenHandle&) = delete;
    OpenHandle& operator=(const OpenHandle&) = delete;
    uint16_t get() const { return handle_; }
    // May be called early and again by the destructor; open_ makes the second call do nothing.
    void close() {
        if (open_) (void)host_.close_file(handle_);  // the callers have nothing to add to a failure here
        open_ = false;
    }

private:
    HostServices& host_;
    uint16_t handle_;
    bool open_ = true;
};

}  // namespace

Interpreter::Interpreter(HostServices& host) : host_(host) {}

// Sends the bytes unchanged through the DOS console call, so each text has to bring its own CR LF.
void Interpreter::say(const std::string& text) {
    for (char c : text) host_.console_out(static_cast<uint8_t>(c));
}

// The poll that long commands make between units of work: an entry of DIR, a file or block of
// COPY, a line of TYPE. True means that "^C" is already on the screen, so the caller only stops
// and adds no message.
bool Interpreter::interrupted() {
    // A console that hands over no breaks gives none: the DOS layer ends the
    // program itself.
    const Console::Caught caught = host_.console().caught_break();
    if (caught == Console::Caught::none) return false;
    if (caught == Console::Caught::end_of_input) host_.break_program();
    say("^C\r\n");
    return true;
}

std::string Interpreter::prompt() {
    const DosState& dos = host_.dos_state();
    // A drive number outside the table would index past current_directory, so drive C (2) stands
    // in for it. The strnlen below likewise keeps the read inside the field when no NUL is found
    // in it.
    const uint8_t d = dos.current_drive < DosState::drive_count ? dos.current_drive : 2;
    std::string dir(dos.current_directory[d], strnlen(dos.current_directory[d], DosState::directory_size));
    if (dir.empty()) dir = "\\";
    return std::string(1, static_cast<char>('A' + d)) + ":" + dir + ">";
}

// Runs one command line and returns its exit status, 0 for success. Leading "@" signs and line
// ends are dropped, then a bare drive letter, the built-in commands and last a program file are
// tried, so a built-in name wins over a program of the same name.
uint8_t Interpreter::run_line(const std::string& raw) {
    std::string line = trim_left(raw);
    while (!line.empty() && line[0] == '@') line = trim_left(line.substr(1));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (trim(line).empty()) return 0;

    // "C:" alone changes the current drive.
    const std::string t = trim(line);
    if (t.size() == 2 && t[1] == ':' && ((t[0] >= 'A' && t[0] <= 'Z') || (t[0] >= 'a' && t[0] <= 'z')))
        return change_drive(upper(t[0]));

    // The command word ends at a separator or at a slash, so "DIR/W" splits into "DIR" and "/W".
    // The rest keeps its leading separator, which becomes part of the command tail of a program.
    size_t end = 0;
    while (end < line.size() && !blank(line[end]) && line[end] != '/') ++end;
    const std::string word = line.substr(0, end);
    const std::string rest = line.substr(end);
    const std::string name = upper(word);

    struct Internal {
        const char* name;
        uint8_t (Interpreter::*run)(const std::string&);
        bool path_may_follow;  // "CD\", "CD..", "DIR\SUB", "MD\NEW"
    };
    // The commands that take arguments. CLS, VER and EXIT take none and are compared by hand after
    // the table.
    static const Internal internals[] = {
        {"CD", &Interpreter::cd, true},       {"CHDIR", &Interpreter::cd, true},
        {"DIR", &Interpreter::dir, true},     {"COPY", &Interpreter::copy, false},
        {"TYPE", &Interpreter::type, false},  {"MD", &Interpreter::md, true},
        {"MKDIR", &Interpreter::md, true},
    };
    for (const Internal& in : internals) {
        const size_t n = std::strlen(in.name);
        if (name == in.name) return (this->*in.run)(rest);
        // Lets a path stand directly against the name: "CD.." calls cd with ".." and "MD\NEW"
        // calls md with "\NEW". Only a backslash or a dot may follow, so "CDROM" is still looked
        // up as a program. The argument is cut from word, not name, to keep the case as typed.
        if (in.path_may_follow && name.size() > n && name.compare(0, n, in.name) == 0 &&
            (name[n] == '\\' || name[n] == '.'))
            return (this->*in.run)(word.substr(n) + rest);
    }
    if (name == "CLS") return cls();
    if (name == "VER") return ver();
    if (name == "EXIT") {
        // Only sets the flag; the loop in interactive sees it before the next prompt.
        exit_requested_ = true;
        return 0;
    }
    return external(word, rest);
}

// Expects a capital letter, which run_line ensures. The drive is tested for being mapped, not for
// being ready, so the change itself asks no critical-error question.
uint8_t Interpreter::change_drive(char letter) {
    const uint8_t d = static_cast<uint8_t>(letter - 'A');
    if (!host_.drives().mapped(d)) {
        say("Invalid drive specification\r\n");
        return 1;
    }
    host_.dos_state().current_drive = d;
    return 0;
}

uint8_t Interpreter::cd(const std::string& args) {
    const std::vector<std::string> w = plain_words(args);
    DosState& dos = host_.dos_state();
    // Without a path, CD reports instead of changing: "CD" shows the current directory of the
    // current drive, "CD A:" that of drive A, and neither switches the drive.
    if (w.empty() || (w[0].size() == 2 && w[0][1] == ':')) {
        uint8_t d = dos.current_drive;
        if (!w.empty()) {
            d = static_cast<uint8_t>(upper(w[0][0]) - 'A');
            // A character below 'A' wraps to a large number ("1:" gives 240), so the range test
            // has to come before d is used as an index.
            if (d >= DosState::drive_count || !host_.drives().mapped(d)) {
                say("Invalid drive specification\r\n");
                return 1;
            }
        }
        say(std::string(1, static_cast<char>('A' + d)) + ":" + dos.current_directory[d] + "\r\n");
        return 0;
    }
    if (host_.change_directory(w[0].c_str()) != 0) {
        say("Invalid directory\r\n");
        return 1;
    }
    return 0;
}

uint8_t Interpreter::md(const std::string& args) {
    const std::vector<std::string> w = plain_words(args);
    if (w.empty()) {
        say("Required parameter missing\r\n");
        return 1;
    }
    if (host_.make_directory(w[0].c_str()) != 0) {
        say("Unable to create directory\r\n");
        return 1;
    }
    return 0;
}

// Works in three steps: ask the drive, turn the argument into a search pattern, then list what the
// drive map finds. The last lines give the totals and the free space. An empty result or a break
// returns 1.
uint8_t Interpreter::dir(const std::string& args) {
    const std::vector<std::string> w = plain_words(args);
    bool wide = false;
    // Looks through the words with their switches, since plain_words has dropped them; "/W" may
    // stand before or after the pattern.
    for (const std::string& s : words(args)) wide |= upper(s) == "/W";
    std::string pattern = w.empty() ? "*.*" : w[0];
    // The drive is asked first, so a drive that is not ready puts its
    // question before anything is listed.
    if (const uint16_t drive = host_.check_drive(pattern); drive != 0) {
        if (drive == dos_invalid_drive) say("Invalid drive specification\r\n");
        return 1;  // not ready: the question has been answered with Ignore or Fail
    }
    {
        std::string folder, last;
        split_path(pattern, folder, last);
        const ResolvedPath r = host_.resolve_path(pattern);
        // A directory is listed by its contents: "A:" becomes "A:*.*" and an existing SUB becomes
        // "SUB\*.*". This test comes before the one for a missing dot, which would otherwise turn
        // SUB into "SUB.*".
        if (last.empty() || last == "." || last == ".." || (r.exists && r.is_directory)) {
            pattern = join(pattern, "*.*");
        } else if (last.find('.') == std::string::npos) {
            pattern += ".*";  // DIR NAME lists NAME.*
        }
    }
    // Split again, because the step above may have moved the typed name into the folder part.
    std::string folder, last;
    split_path(pattern, folder, last);
    const ResolvedPath where = host_.resolve_path(folder.empty() ? "." : folder);
    // Past this test dos_path names an existing directory, which the heading relies on when it
    // takes the drive letter from its first character.
    if (where.error != 0 || !where.exists || !where.is_directory) {
        say(where.error == dos_invalid_drive ? "Invalid drive specification\r\n" : "Path not found\r\n");
        return 1;
    }
    std::vector<DirEntry> entries;
    const uint16_t error =
        host_.drives().find(pattern, attr_directory, host_.dos_state(), entries);
    say(std::string("\r\n Volume in drive ") + where.dos_path[0] + " has no label\r\n");
    say(" Directory of " + where.dos_path + "\r\n\r\n");
    if (error != 0 || entries.empty()) {
        say("File not found\r\n");
        return 1;
    }
    uint64_t bytes = 0;
    unsigned files = 0, column = 0;
    for (const DirEntry& e : entries) {
        if (interrupted()) return 1;
        std::string base = e.name, ext;
        const size_t dot = e.name.find('.');
        // "." and ".." are kept whole; splitting them at the dot would leave an empty base name.
        if (dot != std::string::npos && e.name != "." && e.name != "..") {
            base = e.name.substr(0, dot);
            ext = e.name.substr(dot + 1);
        }
        const bool is_dir = (e.attributes & attr_directory) != 0;
        // Directories are listed but enter neither the file count nor the byte total.
        if (!is_dir) {
            ++files;
            bytes += e.size;
        }
        if (wide) {
            std::string shown = is_dir ? "[" + e.name + "]" : pad_right(base, 8) + " " + pad_right(ext, 3);
            say(pad_right(shown, 16));
            // Five cells of 16 characters make a row. The count goes back to 0 with the line end,
            // so the test after the loop ends only a row that is partly filled.
            if (++column == 5) {
                say("\r\n");
                column = 0;
            }
            continue;
        }
        std::string row = pad_right(base, 8) + " " + pad_right(ext, 3);
        // Both forms are 14 characters wide, which keeps the date column aligned for files and
        // directories.
        row += is_dir ? std::string("    <DIR>     ") : pad_left(with_commas(e.size), 14);
        row += " " + date_text(e.date) + "  " + time_text(e.time) + "\r\n";
        say(row);
    }
    if (wide && column != 0) say("\r\n");
    say(pad_left(std::to_string(files), 9) + " file(s)" + pad_left(with_commas(bytes), 15) + " bytes\r\n");
    // The call counts drives from 1 for A, with 0 for the current drive, while where.drive counts
    // from 0.
    const DiskFree f = host_.disk_free_space(static_cast<uint8_t>(where.drive + 1));
    // FFFFh sectors per cluster is how function 36h reports an invalid drive; the line is then
    // left out, as the other fields mean nothing.
    if (f.sectors_per_cluster != 0xFFFF) {
        // The product is formed in 64 bits. For example 3,125 clusters of one 128-byte sector give
        // 400,000 bytes.
        const uint64_t free_bytes =
            uint64_t{f.free_clusters} * f.sectors_per_cluster * f.bytes_per_sector;
        say(pad_left(with_commas(free_bytes), 32) + " bytes free\r\n");
    }
    return 0;
}

// Copies one file and shows its own error messages. The outcome tells copy whether to go on: done
// and failed let the next file follow, disk_full and broken end the command.
Interpreter::Copied Interpreter::copy_file(const std::string& from, const std::string& to) {
    const Result in = host_.open_file(from.c_str(), 0);
    if (in.error != 0) {
        say("File not found - " + from + "\r\n");
        return Copied::failed;
    }
    OpenHandle source(host_, in.value);
    // Before anything is cut: under another name (a second drive letter over
    // the folder, a link, a folder reached twice) the target may be the
    // source itself.
    const Result same = host_.same_file(in.value, to.c_str());
    // An error from same_file does not stop the copy here; create_file below decides whether the
    // target can be used.
    if (same.error == 0 && same.value != 0) {
        say("File cannot be copied onto itself\r\n");
        return Copied::failed;
    }
    const Result out = host_.create_file(to.c_str(), 0);
    if (out.error != 0) {
        say((out.error == dos_access_denied ? "Access denied - " : "Cannot create - ") + to + "\r\n");
        return Copied::failed;
    }
    OpenHandle target(host_, out.value);
    host_.set_unfinished_file(out.value, to.c_str());  // a break that ends us leaves no half file
    // On the heap, since 32 KB is a lot for a stack frame, and released by its destructor when an
    // abort unwinds the copy.
    std::vector<uint8_t> buffer(copy_block);
    Copied outcome = Copied::done;
    while (outcome == Copied::done) {
        if (interrupted()) {
            outcome = Copied::broken;
            break;
        }
        const Result r = host_.read_file(in.value, near_buffer(buffer.data()), copy_block);
        if (r.error != 0) {
            say("Read error - " + from + "\r\n");
            outcome = Copied::failed;
            break;
        }
        // Zero bytes without an error is the end of the file. The outcome is still done here, so
        // an empty source gives an empty target and counts as copied.
        if (r.value == 0) break;
        const Result w = host_.write_file(out.value, near_buffer(buffer.data()), r.value);
        // A full disk is not an error to DOS but a short write: if 32,768 bytes are asked for and
        // 10,000 written, w.error is 0 and only the count shows it.
        if (w.error != 0 || w.value != r.value) {
            say("Insufficient disk space\r\n");
            outcome = Copied::disk_full;
        }
    }
    // Date and time are read and set through the handles, so this has to come before both are
    // closed.
    const FileTime when = host_.get_file_time(in.value);
    if (outcome == Copied::done) {
        if (when.error == 0) (void)host_.set_file_time(out.value, when.date, when.time);
        // Lifts the mark only once the data is complete. On the other outcomes it stays until the
        // file has been deleted below, so a program end in between still removes the half file.
        host_.set_unfinished_file(out.value, nullptr);
    }
    source.close();  // read-only: closing cannot lose data
    target.close();  // a failed copy is deleted below anyway
    if (outcome != Copied::done) {
        (void)host_.delete_file(to.c_str());  // no half file left behind
        host_.set_unfinished_file(out.value, nullptr);
    }
    return outcome;
}

// Settles the sources first, then the kind of target, and only then copies, so a bad argument is
// reported before any file is touched.
uint8_t Interpreter::copy(const std::string& args) {
    const std::vector<std::string> w = plain_words(args);
    if (w.empty()) {
        say("Required parameter missing\r\n");
        return 1;
    }
    // Both source and target are searched for "+", so a file name that contains one is refused
    // too.
    for (const std::string& s : w) {
        if (s.find('+') != std::string::npos) {
            say("Joining files with + is not supported\r\n");
            return 1;
        }
    }
    // The sources.
    std::string source = w[0];
    {
        const ResolvedPath r = host_.resolve_path(source);
        if (r.error == 0 && r.exists && r.is_directory) source = join(source, "*.*");
    }
    std::string source_folder, source_name;
    split_path(source, source_folder, source_name);
    // Only a drive that is not ready ends the command silently, its question having been answered.
    // An invalid drive is left to the find below, which returns it as an error with a message of
    // its own.
    if (const uint16_t drive = host_.check_drive(source); drive == dos_drive_not_ready) return 1;
    std::vector<DirEntry> found;
    // The whole list is made before the first file is copied, so files that the copy itself adds
    // to the folder do not turn up as sources.
    const uint16_t error = host_.drives().find(source, 0, host_.dos_state(), found);
    if (error == dos_invalid_drive) {
        say("Invalid drive specification\r\n");
        return 1;
    }
    if (error != 0 || found.empty()) {
        say("File not found - " + upper(w[0]) + "\r\n");
        say(pad_left("0", 9) + " file(s) copied\r\n");
        return 1;
    }
    // A wildcard counts as several even when one file matches, so "COPY *.TXT ALL.TXT" needs
    // ALL.TXT to be a directory whatever the number of matches.
    const bool several = has_wildcards(source) || found.size() > 1;

    // The target: a directory to copy into, or one file name.
    std::string target = w.size() > 1 ? w[1] : ".";
    bool into_directory;
    {
        std::string tf, tn;
        split_path(target, tf, tn);
        // "*.*" as the target means keep the names, which is the same as naming the folder:
        // "B:\SUB\*.*" becomes "B:\SUB\" and a bare "*.*" becomes ".".
        if (tn == "*.*") target = tf.empty() ? "." : tf;
        const ResolvedPath r = host_.resolve_path(target);
        if (r.error == dos_invalid_drive) {
            say("Invalid drive specification\r\n");
            return 1;
        }
        if (r.error != 0) {
            say("Invalid directory - " + upper(target) + "\r\n");
            return 1;
        }
        // A target that does not exist is taken as a new file name; COPY creates no directory. The
        // two tests that follow refuse such a name when it holds wildcards or when several files
        // would land on it.
        into_directory = r.exists && r.is_directory;
        if (!into_directory && has_wildcards(target)) {
            say("Invalid target - " + upper(target) + "\r\n");
            return 1;
        }
        if (!into_directory && several) {
            say("Target is not a directory - " + upper(target) + "\r\n");
            return 1;
        }
    }

    unsigned copied = 0;
    uint8_t status = 0;
    for (const DirEntry& e : found) {
        if (interrupted()) return 1;
        // source_folder still ends in its separator or is empty, so from is relative to the same
        // drive and directory as the pattern typed.
        const std::string from = join(source_folder, e.name);
        const std::string to = into_directory ? join(target, e.name) : target;
        if (several) say(upper(from) + "\r\n");
        const Copied outcome = copy_file(from, to);
        if (outcome == Copied::broken) return 1;  // "^C" has been shown
        if (outcome == Copied::done) ++copied;
        else status = 1;
        // The next file would meet the same full disk, so the rest is skipped. After a plain
        // failure the loop goes on with the next file and only the status records it.
        if (outcome == Copied::disk_full) break;
    }
    say(pad_left(std::to_string(copied), 9) + " file(s) copied\r\n");
    return status;
}

uint8_t Interpreter::type(const std::string& args) {
    const std::vector<std::string> w = plain_words(args);
    if (w.empty()) {
        say("Required parameter missing\r\n");
        return 1;
    }
    const Result in = host_.open_file(w[0].c_str(), 0);
    if (in.error != 0) {
        say("File not found - " + upper(w[0]) + "\r\n");
        return 1;
    }
    std::vector<uint8_t> buffer(4096);
    bool done = false;
    while (!done) {
        const Result r = host_.read_file(in.value, near_buffer(buffer.data()), 4096);
        if (r.error != 0 || r.value == 0) break;
        for (uint16_t i = 0; i < r.value; ++i) {
            // Ctrl-Z ends the text even when more bytes follow, so a binary file is shown only up
            // to its first 1Ah.
            if (buffer[i] == 0x1A) {  // the end of a DOS text file
                done = true;
                break;
            }
            host_.console_out(buffer[i]);
            // Breaks are polled at line ends only, which spares a poll for each character.
            if (buffer[i] == '\n' && interrupted()) {
                done = true;
                break;
            }
        }
    }
    (void)host_.close_file(in.value);  // read-only
    return 0;
}

uint8_t Interpreter::cls() {
    const VideoMode mode = host_.video_mode();
    uint8_t rows = 25;
    // BL comes back unchanged from a BIOS without this EGA call, and 25 rows stand. Otherwise the
    // byte at 0040:0084 holds the number of the last row: 42 means 43 rows.
    if (host_.ega_information(0x10) != 0x10) rows = static_cast<uint8_t>(host_.system_area(0x40).get8(0x84) + 1);
    // Zero lines tells the BIOS to clear the whole window. Its corners count from 0, hence the
    // last row and column are one less than the sizes; attribute 07h is light grey on black.
    host_.scroll_up(0, 0x07, 0, 0, static_cast<uint8_t>(rows - 1), static_cast<uint8_t>(mode.columns - 1));
    host_.set_cursor(mode.page, 0, 0);
    // Tells interactive to leave out the blank line before the next prompt, so the prompt stands
    // in the top row.
    screen_cleared_ = true;
    return 0;
}

uint8_t Interpreter::ver() {
    const DosVersion v = host_.dos_version();
    char b[64];
    std::snprintf(b, sizeof b, "\r\nTALLYSET DOS Version %u.%02u\r\n", v.major, v.minor);
    say(b);
    return 0;
}

// Finds and runs a program file. Only the folder typed with the name, or the current directory, is
// searched. The result is the program's own exit code, or 1 when it could not be started.
uint8_t Interpreter::external(const std::string& word, const std::string& rest) {
    std::string folder, name;
    split_path(word, folder, name);
    std::vector<std::string> candidates;
    // An extension that was typed is taken as it is. Without one .COM is tried before .EXE, so
    // with both EDIT.COM and EDIT.EXE present "EDIT" runs the first.
    if (name.find('.') != std::string::npos) {
        candidates.push_back(word);
    } else {
        candidates.push_back(word + ".COM");
        candidates.push_back(word + ".EXE");
        candidates.push_back(word);  // a host program of the kit without an extension
    }
    std::string program;
    for (const std::string& c : candidates) {
        const ResolvedPath r = host_.resolve_path(c);
        if (r.error == 0 && r.exists && !r.is_directory) {
            program = r.dos_path;
            break;
        }
    }
    if (program.empty()) {
        say("Bad command or file name\r\n");
        return 1;
    }
    // The tail as DOS passes it: everything after the program's name.
    std::string tail = rest.substr(0, max_command_tail);
    // Count byte, up to 126 characters and a CR: 128 bytes at most. The cut of the tail above is
    // what keeps the copy inside this array.
    uint8_t tail_block[max_command_tail + 2];
    tail_block[0] = static_cast<uint8_t>(tail.size());
    std::memcpy(tail_block + 1, tail.data(), tail.size());
    tail_block[1 + tail.size()] = carriage_return;
    uint8_t fcb1[37] = {}, fcb2[37] = {};
    // The two FCBs are filled from the first two arguments, as DOS does for programs that read
    // them from the PSP. The value returned is the number of characters used, so the second parse
    // starts where the first stopped.
    const Result first = host_.parse_filename(tail.c_str(), 1, fcb1);
    (void)host_.parse_filename(tail.c_str() + first.value, 1, fcb2);  // AL: only a bad drive
    const ExecParams params{0, tail_block, fcb1, fcb2};
    const Result r = host_.exec(program.c_str(), params);
    switch (r.error) {
        // The low byte is the program's exit code; the high byte, which tells how it ended, is
        // dropped.
        case 0: return static_cast<uint8_t>(host_.child_return_code());
        case dos_access_denied: say("Access denied\r\n"); return 1;
        case dos_insufficient_memory: say("Insufficient memory\r\n"); return 1;
        default: say("Bad command or file name\r\n"); return 1;
    }
}

void Interpreter::interactive(const std::string* first_command) {
    Console& console = host_.console();
    // False when the console cannot hand breaks over. The abort handler is then not set and a
    // break ends the interpreter instead of returning to the prompt.
    const bool catching = console.set_break_catcher(true);
    // The handler must not return, so it throws. The exception unwinds the command, closing its
    // OpenHandle files, and is caught in run_at_prompt.
    if (catching) host_.set_abort_handler([] { throw CommandAborted{}; });
    // A line runs the same whether typed or given by /K: a break or Abort
    // during it gives the prompt back.
    auto run_at_prompt = [&](const std::string& line) {
        screen_cleared_ = false;
        try {
            (void)run_line(line);  // at the prompt a failed command shows its own message
        } catch (const CommandAborted&) {
            (void)interrupted();  // "^C" when a break ended it; after Abort nothing more
        }
    };
    // The line buffer stays from one prompt to the next: the last line is
    // the template that F1 and F3 copy from.
    uint8_t buffer[130] = {128, 0, 13};
    // Whether a blank line goes before the next prompt: yes after a command, no after an empty
    // line or a cleared screen.
    bool blank_line = false;
    if (first_command != nullptr) {
        // The /K command is shown behind a prompt, so the screen looks as if it had been typed.
        say(prompt() + trim(*first_command) + "\r\n");
        run_at_prompt(*first_command);
        blank_line = !screen_cleared_;
    }
    while (!exit_requested_) {
        if (blank_line) say("\r\n");
        say(prompt());
        // Layout of DOS function 0Ah: byte 0 is the room including the CR, byte 1 the length
        // typed, and the text starts at byte 2. 128 and the two header bytes fill the 130 of the
        // array.
        buffer[0] = 128;
        host_.buffered_input(buffer);
        if (catching) {
            const Console::Caught caught = console.caught_break();
            if (caught == Console::Caught::end_of_input) {
                (void)console.set_break_catcher(false);  // it could catch: it can stop
                host_.break_program();
            }
            if (caught == Console::Caught::break_key) {
                say("^C\r\n");
                blank_line = true;
                // The line typed so far is thrown away and a new prompt follows.
                continue;
            }
        }
        say("\r\n");
        const std::string line(reinterpret_cast<const char*>(buffer + 2), buffer[1]);
        blank_line = !trim(line).empty();
        run_at_prompt(line);
        if (screen_cleared_) blank_line = false;
    }
    if (catching) {
        // The handler is removed before the catcher is turned off; nothing outside run_at_prompt
        // would catch what it throws.
        host_.set_abort_handler(nullptr);
        (void)console.set_break_catcher(false);  // it could catch: it can stop
    }
}

// Runs the interpreter as a program. It does not return: each way out goes through end_program,
// with the status of the command for /C and 0 after EXIT.
void interpreter_main(HostServices& host) {
    Interpreter shell(host);
    // Switches first: /C and /K take the rest of the tail as the command.
    const std::string& tail = host.command_tail();
    size_t i = 0;
    std::string command;
    bool run_once = false, then_prompt = false;
    while (i < tail.size()) {
        while (i < tail.size() && blank(tail[i])) ++i;
        if (i + 1 < tail.size() && tail[i] == '/' && (upper(tail[i + 1]) == 'C' || upper(tail[i + 1]) == 'K')) {
            run_once = upper(tail[i + 1]) == 'C';
            then_prompt = !run_once;
            // The command begins right after the letter and takes everything to the end, later
            // switches included: "/E:512 /C DIR /W" skips the first word and gives " DIR /W",
            // whose leading blank run_line removes.
            command = tail.substr(i + 2);
            break;
        }
        while (i < tail.size() && !blank(tail[i])) ++i;  // /E:n, /P, a folder: nothing to do
    }
    if (run_once) host.end_program(shell.run_line(command));
    shell.interactive(then_prompt ? &command : nullptr);
    host.end_program(0);
}

}  // namespace platform::host::interpreter
