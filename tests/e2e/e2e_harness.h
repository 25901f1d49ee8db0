// End-to-end runs of a real self-extracting file: an archive built from
// bytes, made self-extracting by the real `tallyset sfx`, run as a host
// process in a temporary folder mapped as drive C: (TALLYSET_DRIVES), with
// keys on standard input and standard output captured byte for byte.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace e2e {

inline std::string build_dir() {
    const char* d = std::getenv("TALLYSET_BUILD_DIR");
    return d ? d : "";
}

inline std::string program(const std::string& name) {
    for (const char* rel : {"/", "/programs/"}) {
        const std::string p = build_dir() + rel + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return "";
    std::string out(static_cast<size_t>(f.tellg()), '\0');
    f.seekg(0);
    f.read(out.data(), static_cast<std::streamsize>(out.size()));
    return out;
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "tallyset-e2e-XXXXXX").string();
        if (::mkdtemp(t.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = t;
    }
    ~TempDir() {
        std::error_code ec;
        // Read-only files and folders left by a test must not stop the removal.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct Outcome {
    std::string out;  // standard output, raw bytes
    std::string err;
    int code = -1;    // exit code; -1 when the process did not exit normally
};

// Runs argv in cwd with the given environment (replacing the test's own),
// standard input from keys.
inline Outcome run(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::vector<std::string>& env, const std::string& keys) {
    TempDir io;
    write_file(io / "in", keys);
    Outcome o;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open((io / "in").c_str(), O_RDONLY);
        const int out = ::open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> args, envp;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) o.code = WEXITSTATUS(status);
    o.out = read_file(io / "out");
    o.err = read_file(io / "err");
    return o;
}

// Every regular file below root, by path relative to it, with its bytes.
inline std::map<std::string, std::string> files_below(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[std::filesystem::relative(e.path(), root).string()] = read_file(e.path().string());
    return out;
}

}  // namespace e2e
