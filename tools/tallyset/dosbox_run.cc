// One run of DOSBox (see dosbox_run.h).
#include "tools/tallyset/dosbox_run.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/host/pc/keys.h"
#include "platform/host/pc/screen_dump.h"
#include "tools/tallyset/child_process.h"
#include "tools/tallyset/command.h"
#include "tools/tallyset/file_io.h"

namespace tallyset::dosbox {
namespace {

namespace fs = std::filesystem;

constexpr const char* helpers[] = {"KEYFEED.COM", "DISKSWAP.COM", "SCRDUMP.COM", "HOLDMEM.COM"};
constexpr int kill_after_seconds = 2;
constexpr size_t max_keystrokes = 16384;  // KEYFEED's room for them (32,768 bytes)

// SCRDUMP's picture file (tools/dosbox/scrdump.asm).
constexpr char picture_magic[] = "TSD1";
constexpr size_t picture_header = 10;  // magic, rows, columns, cursor row and column, drive, key count
constexpr size_t picture_directory = 64;

// The bytes of a file the run left, "" when there is none.
std::string read_file(const fs::path& path) {
    std::vector<uint8_t> bytes;
    if (!tallyset::read_file(path.string(), bytes)) return "";
    return std::string(bytes.begin(), bytes.end());
}

bool write_file(const fs::path& path, const std::string& bytes) {
    std::string error;
    return replace_file(path.string(), std::vector<uint8_t>(bytes.begin(), bytes.end()), 0644, &error);
}

constexpr const char* disk_changer_log = "DISKSWAP.LOG";
constexpr const char* disk_changer_failure = "DISKSWAP: ";

// DOSBox's own key bindings, as its mapper saves them (without the OPL
// capture, which a run without sound lacks), with CTRL-F4 (hand_swapimg)
// unbound: DOSBox 0.74 would take the key for itself and change nothing
// on a floppy drive, so in its window it goes to DOS and the disk changer.
// DOSBox reads either a whole mapper file or none.
constexpr const char* mapper_without_swap_key = R"(hand_shutdown "key 290 mod1"
hand_capmouse "key 291 mod1"
hand_fullscr "key 13 mod2"
hand_pause "key 19 mod2"
hand_mapper "key 282 mod1"
hand_speedlock "key 293 mod2"
hand_recwave "key 287 mod1"
hand_caprawmidi "key 289 mod1 mod2"
hand_scrshot "key 286 mod1"
hand_video "key 286 mod1 mod2"
hand_decfskip "key 288 mod1"
hand_incfskip "key 289 mod1"
hand_cycledown "key 292 mod1"
hand_cycleup "key 293 mod1"
hand_swapimg
key_esc "key 27"
key_f1 "key 282"
key_f2 "key 283"
key_f3 "key 284"
key_f4 "key 285"
key_f5 "key 286"
key_f6 "key 287"
key_f7 "key 288"
key_f8 "key 289"
key_f9 "key 290"
key_f10 "key 291"
key_f11 "key 292"
key_f12 "key 293"
key_grave "key 96"
key_1 "key 49"
key_2 "key 50"
key_3 "key 51"
key_4 "key 52"
key_5 "key 53"
key_6 "key 54"
key_7 "key 55"
key_8 "key 56"
key_9 "key 57"
key_0 "key 48"
key_minus "key 45"
key_equals "key 61"
key_bspace "key 8"
key_tab "key 9"
key_q "key 113"
key_w "key 119"
key_e "key 101"
key_r "key 114"
key_t "key 116"
key_y "key 121"
key_u "key 117"
key_i "key 105"
key_o "key 111"
key_p "key 112"
key_lbracket "key 91"
key_rbracket "key 93"
key_enter "key 13"
key_capslock "key 301"
key_a "key 97"
key_s "key 115"
key_d "key 100"
key_f "key 102"
key_g "key 103"
key_h "key 104"
key_j "key 106"
key_k "key 107"
key_l "key 108"
key_semicolon "key 59"
key_quote "key 39"
key_backslash "key 92"
key_lshift "key 304"
key_lessthan "key 60"
key_z "key 122"
key_x "key 120"
key_c "key 99"
key_v "key 118"
key_b "key 98"
key_n "key 110"
key_m "key 109"
key_comma "key 44"
key_period "key 46"
key_slash "key 47"
key_rshift "key 303"
key_lctrl "key 306"
key_lalt "key 308"
key_space "key 32"
key_ralt "key 307"
key_rctrl "key 305"
key_printscreen "key 316"
key_scrolllock "key 302"
key_pause "key 19"
key_insert "key 277"
key_home "key 278"
key_pageup "key 280"
key_delete "key 127"
key_end "key 279"
key_pagedown "key 281"
key_up "key 273"
key_left "key 276"
key_down "key 274"
key_right "key 275"
key_numlock "key 300"
key_kp_divide "key 267"
key_kp_multiply "key 268"
key_kp_minus "key 269"
key_kp_7 "key 263"
key_kp_8 "key 264"
key_kp_9 "key 265"
key_kp_plus "key 270"
key_kp_4 "key 260"
key_kp_5 "key 261"
key_kp_6 "key 262"
key_kp_1 "key 257"
key_kp_2 "key 258"
key_kp_3 "key 259"
key_kp_enter "key 271"
key_kp_0 "key 256"
key_kp_period "key 266"
mod_1 "key 306" "key 305"
mod_2 "key 308" "key 307"
)";

bool is_disk_set(const Drive& d) { return d.images && d.paths.size() > 1; }

bool has_disk_set(const Options& o) {
    for (const Drive& d : o.drives)
        if (is_disk_set(d)) return true;
    return false;
}

// The disk changer's log as one message: DOSBox's MOUNT and IMGMOUNT say
// there what they did, the changer what failed; "" when nothing failed.
// DOSBox's colour sequences and CRs are left out.
std::string failed_disk_change(const std::string& log) {
    if (log.rfind(disk_changer_failure, 0) != 0 &&
        log.find(std::string("\n") + disk_changer_failure) == std::string::npos)
        return "";
    std::string text;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i] == '\x1b' && i + 1 < log.size() && log[i + 1] == '[') {
            i += 2;
            while (i < log.size() && !(log[i] >= '@' && log[i] <= '~')) ++i;
        } else if (log[i] == '\n' || (log[i] >= ' ' && log[i] != '\x7f')) {
            text += log[i];
        }
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return "a disk change failed in DOSBox:\n" + text;
}

// Disk N of drive X:'s set, as the disk changer finds it in the work folder.
std::string set_image_name(char letter, size_t disk) { return std::string(1, letter) + std::to_string(disk) + ".IMG"; }

// DOSBox's command line takes a path in double quotes, which it cannot hold.
std::string quoted(const std::string& path) { return "\"" + path + "\""; }

char helper_letter(const Options& options) {
    for (char letter = 'Y'; letter > 'C'; --letter) {
        bool taken = false;
        for (const Drive& d : options.drives) taken = taken || d.letter == letter;
        if (!taken) return letter;
    }
    return 0;
}

char start_letter(const Options& options) {
    char first = 0;
    for (const Drive& d : options.drives) {
        if (d.letter == 'C') return 'C';
        if (!first || d.letter < first) first = d.letter;
    }
    return first ? first : 'C';
}

std::string configuration(const Options& o, const fs::path& work, char work_letter) {
    std::ostringstream c;
    c << "[sdl]\nfullscreen=false\noutput=surface\n";
    if (has_disk_set(o)) c << "mapperfile=" << (work / "mapper.map").string() << "\n";
    c
      << "[dosbox]\nmachine=" << o.machine << "\nmemsize=" << o.memsize_megabytes << "\n"
      << "[render]\nframeskip=0\n"
      << "[cpu]\ncore=normal\ncputype=386\ncycles=fixed " << o.cycles << "\n"
      << "[mixer]\nnosound=true\n"
      << "[midi]\nmpu401=none\nmididevice=none\n"
      << "[sblaster]\nsbtype=none\n[gus]\ngus=false\n"
      << "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
      << "[joystick]\njoysticktype=none\n"
      << "[serial]\nserial1=disabled\nserial2=disabled\nserial3=disabled\nserial4=disabled\n"
      << "[dos]\nxms=false\nems=false\numb=false\nkeyboardlayout=none\n"
      << "[ipx]\nipx=false\n"
      << "[autoexec]\n@echo off\n";
    for (const Drive& d : o.drives) {
        if (d.images) {
            // The first disk of a set; the disk changer has the others.
            c << "imgmount " << d.letter << " " << quoted(d.paths.front()) << " -t floppy\n";
        } else {
            c << "mount " << d.letter << " " << quoted(d.paths.front());
            if (d.free_megabytes) c << " -freesize " << d.free_megabytes;
            c << "\n";
        }
    }
    c << "mount " << work_letter << " " << quoted(work.string()) << "\n";
    const std::string w = std::string(1, work_letter) + ":\\";
    if (o.headless) c << w << "KEYFEED.COM " << w << "KEYS.BIN\n";
    // After the feeder, so that the changer sees the keys it places.
    if (has_disk_set(o)) {
        c << w << "DISKSWAP.COM " << w;
        for (const Drive& d : o.drives)
            if (is_disk_set(d)) c << " " << d.letter << d.paths.size();
        c << "\n";
    }
    if (o.free_paragraphs) c << w << "HOLDMEM.COM " << *o.free_paragraphs << "\n";
    c << "cls\n" << start_letter(o) << ":\n";
    if (!o.commands.empty()) c << "call " << w << "RUN.BAT\n";
    return c.str();
}

// A command as a line of a batch file, where "%" would start a variable.
std::string batch_line(const std::string& command) {
    std::string line;
    for (char ch : command) line += ch == '%' ? std::string("%%") : std::string(1, ch);
    return line;
}

// The commands, then the last one's exit code into RC.TXT, then the picture
// of the PC: nothing between the command and SCRDUMP reads a key or writes
// to the screen.
std::string run_batch(const Options& o, char work_letter) {
    const std::string w = std::string(1, work_letter) + ":\\";
    std::string b = "@echo off\r\n";
    for (size_t i = 0; i + 1 < o.commands.size(); ++i) b += batch_line(o.commands[i]) + "\r\n";
    b += batch_line(o.commands.back());
    if (o.headless && o.redirect_output) b += " > " + w + "OUT.TXT";
    b += "\r\n";
    for (int n = 255; n >= 1; --n)
        b += "if errorlevel " + std::to_string(n) + " goto e" + std::to_string(n) + "\r\n";
    b += "echo 0>" + w + "RC.TXT\r\ngoto done\r\n";
    for (int n = 255; n >= 1; --n) {
        const std::string s = std::to_string(n);
        b += ":e" + s + "\r\necho " + s + ">" + w + "RC.TXT\r\ngoto done\r\n";
    }
    b += ":done\r\n" + w + "SCRDUMP.COM " + w + "SCREEN.BIN\r\n";
    return b;
}

// Without a disk set CTRL-F4 is DOSBox's still, which changes nothing a
// program sees: it is left out.
std::string keys_file(const Options& o) {
    const bool changer = has_disk_set(o);
    std::string bytes;
    for (uint16_t k : keystrokes(o.input)) {
        if (k == platform::host::pc::key::disk_change && !changer) continue;
        bytes += static_cast<char>(k & 0xFF);
        bytes += static_cast<char>(k >> 8);
    }
    return bytes;
}

std::string dosbox_program() {
    const char* p = std::getenv("TALLYSET_DOSBOX");
    return p && *p ? p : "dosbox";
}

// `timeout` runs DOSBox in a process group of its own, out of reach of the
// terminal's CTRL-C and of whoever stops this tool: a signal that ends the
// tool is passed on to it, which passes it to DOSBox (and kills it two
// seconds later if it is stuck).
volatile sig_atomic_t bounded_pid = 0;
volatile sig_atomic_t stopped_by = 0;

void pass_on(int sig) {
    stopped_by = sig;
    if (bounded_pid > 0) ::kill(static_cast<pid_t>(bounded_pid), SIGTERM);
}

// Runs DOSBox under timeout; gives its wait status, or -1.
int run_bounded(const Options& o, const fs::path& work, const fs::path& conf) {
    const std::vector<std::string> args = {"timeout", "-k", std::to_string(kill_after_seconds),
                                           std::to_string(o.timeout_seconds), dosbox_program(),
                                           "-conf", conf.string(), "-noconsole"};
    // DOSBox's own sound and video need no device here.
    std::vector<std::string> set = {"SDL_AUDIODRIVER=dummy"};
    if (o.headless) set.push_back("SDL_VIDEODRIVER=dummy");
    const int log = ::open((work / "dosbox.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) return -1;
    struct sigaction pass{}, old[3];
    pass.sa_handler = pass_on;
    sigemptyset(&pass.sa_mask);
    const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
    for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &pass, &old[i]);
    pid_t pid;
    const int r = start_program(args, environment_with(set), log, &pid);
    ::close(log);
    int status = 0;
    if (r == 0) {
        bounded_pid = pid;
        if (stopped_by) ::kill(pid, SIGTERM);  // came before the pid was known
        status = wait_for(pid);
        bounded_pid = 0;
    }
    for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &old[i], nullptr);
    return r == 0 ? status : -1;
}

// The last lines of DOSBox's own output, for an error message.
std::string log_tail(const fs::path& work) {
    std::string log = read_file(work / "dosbox.log");
    size_t from = log.size();
    for (int lines = 0; from > 0 && lines < 6; --from)
        if (log[from - 1] == '\n' && from != log.size()) ++lines;
    return log.substr(from);
}

class WorkFolder {
public:
    WorkFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/tallyset-dosbox-XXXXXX";
        if (::mkdtemp(t.data())) path_ = t;
    }
    ~WorkFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

std::string helper_folder() { return tool_directory() + "/dosbox"; }

std::vector<uint16_t> keystrokes(const std::string& input) {
    platform::host::pc::KeyDecoder decoder(/*lf_is_enter=*/true, /*utf8=*/false);
    std::vector<platform::host::pc::KeyEvent> events;
    for (unsigned char byte : input) decoder.feed(byte, events);
    decoder.resolve_pending(events);
    std::vector<uint16_t> keys;
    for (const auto& e : events) keys.push_back(e.is_break ? platform::host::pc::key::ctrl_break : e.key);
    return keys;
}

std::optional<std::string> dump_from_picture(const std::string& picture) {
    if (picture.size() < picture_header || picture.compare(0, 4, picture_magic) != 0) return std::nullopt;
    auto byte = [&](size_t i) { return static_cast<uint8_t>(picture[i]); };
    platform::host::pc::ScreenPicture p{};
    p.rows = byte(4);
    p.columns = byte(5);
    p.stride = p.columns * 2;
    p.cursor_row = byte(6);
    p.cursor_column = byte(7);
    p.drive = byte(8);
    const size_t key_count = byte(9);
    const size_t directory_at = picture_header + key_count * 2;
    const size_t cells_at = directory_at + picture_directory;
    if (p.rows == 0 || p.columns == 0 ||
        picture.size() != cells_at + static_cast<size_t>(p.rows) * static_cast<size_t>(p.stride))
        return std::nullopt;
    for (size_t k = 0; k < key_count; ++k)
        p.keys.push_back(static_cast<uint16_t>(byte(picture_header + 2 * k) | byte(picture_header + 2 * k + 1) << 8));
    p.directory.assign(picture.data() + directory_at, strnlen(picture.data() + directory_at, picture_directory));
    p.cells = reinterpret_cast<const uint8_t*>(picture.data() + cells_at);
    // Bells go through DOSBox's own console code, out of a program's sight.
    p.beeps = std::nullopt;
    return platform::host::pc::screen_dump(p);
}

Outcome run(const Options& o) {
    Outcome out;
    if (!on_path(dosbox_program())) {
        out.error = "DOSBox (" + dosbox_program() +
                    ") was not found; install Debian's dosbox package (scripts/setup does)";
        return out;
    }
    const char letter = helper_letter(o);
    if (!letter) {
        out.error = "no drive letter is left for the helpers";
        return out;
    }
    if (o.headless && keystrokes(o.input).size() > max_keystrokes) {
        out.error = "at most " + std::to_string(max_keystrokes) + " keystrokes fit the key feeder";
        return out;
    }
    WorkFolder work;
    if (work.path().empty()) {
        out.error = std::string("cannot make a work folder: ") + std::strerror(errno);
        return out;
    }
    const fs::path& w = work.path();
    for (const char* h : helpers) {
        std::error_code ec;
        fs::copy_file(fs::path(helper_folder()) / h, w / h, ec);
        if (ec) {
            out.error = "the DOS helper " + std::string(h) + " is missing in " + helper_folder() +
                        " (build the kit first)";
            return out;
        }
    }
    const fs::path conf = w / "dosbox.conf";
    bool written = write_file(conf, configuration(o, w, letter));
    if (o.headless) written = written && write_file(w / "KEYS.BIN", keys_file(o));
    if (!o.commands.empty()) written = written && write_file(w / "RUN.BAT", run_batch(o, letter));
    if (has_disk_set(o)) {
        written = written && write_file(w / "mapper.map", mapper_without_swap_key);
        for (const Drive& d : o.drives) {
            if (!is_disk_set(d)) continue;
            for (size_t i = 0; i < d.paths.size() && written; ++i) {
                std::error_code ec;
                fs::create_symlink(d.paths[i], w / set_image_name(d.letter, i + 1), ec);
                written = !ec;
            }
        }
    }
    if (!written) {
        out.error = "cannot write into the work folder " + w.string();
        return out;
    }

    const int status = run_bounded(o, w, conf);
    if (status < 0) {
        out.error = "cannot start DOSBox through timeout";
        return out;
    }
    if (stopped_by) {
        out.error = std::string("stopped by ") + strsignal(stopped_by);
        return out;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 124) {
        out.error = "DOSBox did not finish within " + std::to_string(o.timeout_seconds) + " seconds";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        out.error = "DOSBox failed:\n" + log_tail(w);
    }
    if (!o.commands.empty()) {
        const std::string rc = read_file(w / "RC.TXT");
        if (!rc.empty() && rc[0] >= '0' && rc[0] <= '9') {
            out.exit_code = std::atoi(rc.c_str());
        } else if (out.error.empty()) {
            out.error = "the command did not come to its end in DOSBox";
        }
        out.output = read_file(w / "OUT.TXT");
        if (fs::exists(w / "SCREEN.BIN")) {
            out.dump = dump_from_picture(read_file(w / "SCREEN.BIN"));
            if (!out.dump && out.error.empty()) out.error = "the picture of the screen is malformed";
        }
    }
    if (out.error.empty()) out.error = failed_disk_change(read_file(w / disk_changer_log));
    return out;
}

}  // namespace tallyset::dosbox
