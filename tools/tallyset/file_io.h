// The files a command reads and the one it writes.
//
// Inputs are regular files only: anything else (a FIFO, a device, a
// folder) is refused from its status, before it is opened, since reading
// it could block for ever or never end. The size is known from the start,
// so a command checks it before reading anything.
//
// An output named with -o is one of:
// - "-": standard output, written straight;
// - a character device or a FIFO (after following links): written straight,
//   never replaced by a file;
// - a regular file or a name not yet taken (after following links, so a
//   link keeps pointing at the new file): written whole under a name of its
//   own in the same folder, which no other file can carry (O_TMPFILE, or
//   O_EXCL with a random part), and put in place by one rename or link
//   only when everything is written. A failure or a second writer never
//   leaves a mixture: the name holds the old file or one complete new one.
// An output that is one of the command's inputs (same device and inode)
// is refused before anything is written; so is a folder, a block device or
// a socket. A named temporary is deleted when SIGINT, SIGTERM or SIGHUP
// ends the tool (an O_TMPFILE one has no name to leave behind).
//
// Every error is one line naming the file, with the name escaped (text.h).
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tallyset {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

class InputFile {
public:
    // The regular file at path, open for reading; else nothing and *error.
    static std::optional<InputFile> open(const std::string& path, std::string* error);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    const std::string& path() const { return path_; }
    uint64_t size() const { return size_; }
    time_t modified() const { return modified_; }
    FileIdentity identity() const { return identity_; }

    // Up to size bytes from offset into out, fewer only where the file
    // ends; *got says how many. False on a read error, with *error.
    bool read_at(uint64_t offset, uint8_t* out, size_t size, size_t* got, std::string* error) const;
    // The whole file; refused (before reading) when it is larger than limit.
    bool read_all(std::vector<uint8_t>& out, uint64_t limit, const char* limit_reason,
                  std::string* error) const;

private:
    InputFile() = default;
    int fd_ = -1;
    std::string path_;
    uint64_t size_ = 0;
    time_t modified_ = 0;
    FileIdentity identity_;
};

class OutputFile {
public:
    // An output for path ("-" standard output) with permissions mode (as
    // given, whatever the umask), refused when it is one of inputs.
    static std::optional<OutputFile> create(const std::string& path, mode_t mode,
                                            std::span<const FileIdentity> inputs, std::string* error);
    // An output named name (no '/') inside the open folder folder_fd, whose
    // host path folder_path is used in messages and by the break handler.
    // Never written through a link: what stands at the name is only ever
    // replaced by the rename, and only when replace is set and it is a
    // regular file or a symbolic link (the link itself is replaced);
    // without replace, a name taken meanwhile fails the commit. Not synced
    // to disk file by file: such outputs come many at a time.
    static std::optional<OutputFile> create_in(int folder_fd, const std::string& folder_path,
                                               const std::string& name, mode_t mode, bool replace,
                                               std::string* error);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Without commit(): a file being made is dropped, whatever was at its
    // name stays as it was.
    ~OutputFile();

    // False from the first failed write on; commit() then tells why.
    bool write(const uint8_t* bytes, size_t size);
    bool write(const std::vector<uint8_t>& bytes) { return write(bytes.data(), bytes.size()); }
    // The modification time the file takes, once everything is written.
    bool set_modified(time_t when);
    // Puts the output in place. False with *error when anything failed.
    bool commit(std::string* error);

private:
    enum class Kind : uint8_t { stream, tmpfile, named_temporary };
    enum class Replace : uint8_t { regular_file, file_or_link, nothing };
    OutputFile() = default;
    bool open_temporary(const std::string& folder, std::string* why);
    bool replaceable(std::string* why) const;
    // A named temporary is deleted by SIGINT, SIGTERM or SIGHUP until it
    // has taken its name or been dropped.
    void note_unfinished();
    void forget_unfinished();
    void discard();
    // The file has taken its name: no temporary name is left to delete.
    bool in_place(std::string* error);
    void close_folder();
    std::string failure(const std::string& what) const;

    Kind kind_ = Kind::stream;
    Replace replace_ = Replace::regular_file;
    int fd_ = -1;
    int folder_fd_ = AT_FDCWD; // names are paths; else names inside this folder
    uint64_t id_ = 0;          // for the break handler's one slot
    std::string shown_name_;   // for messages: "cannot write " and this
    std::string folder_shown_; // the folder's host path
    std::string target_;       // the name the file takes (links followed for create())
    std::string temporary_;    // its temporary name, while there is one
    bool target_existed_ = false;
    mode_t mode_ = 0644;
    int write_errno_ = 0;      // the first write failure
};

// Overwrites size bytes at offset inside the file that was opened as file
// (the same device and inode; refused if the name now stands for another),
// for edits that change bytes in place and never the file's length.
bool write_in_place(const InputFile& file, uint64_t offset, const uint8_t* bytes, size_t size,
                    std::string* error);

// Whole small files, for commands that hold them in memory anyway: the
// file at path if it is a regular file (else false, with errno set), and
// bytes written as an OutputFile with no inputs.
bool read_file(const std::string& path, std::vector<uint8_t>& out);
bool replace_file(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode, std::string* error);

// Puts the folder made, complete and beside target, in target's place: a
// target already there steps aside first and goes only once the new one
// is in place, so that a failure leaves target as it was. made is gone
// afterwards either way.
bool put_folder_in_place(const std::string& made, const std::string& target, std::string* error);

// "X is a FIFO" and the like, for a file that is not a regular file.
std::string kind_of_file(mode_t mode);

}  // namespace tallyset
