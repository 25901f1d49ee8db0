#include "extractor/driver.h"

#include "decoders/decoder.h"
#include "extractor/extended_records.h"
#include "extractor/header_reader.h"
#include "platform/control_bytes.h"

namespace extractor {
namespace {

using platform::carriage_return;

void copy_name(char* out, const char* name) {
    uint16_t i = 0;
    for (; name[i]; ++i) out[i] = name[i];
    out[i] = 0;
}

// Positions from 2 GB on lie behind the end of any file DOS can hold, so the
// handle is put at the end instead, where reading finds nothing, as it would
// there.
bool seek_to(Report& report, uint16_t handle, uint32_t position) {
    const bool beyond = (position & 0x80000000u) != 0;
    const platform::Result32 r = beyond ? report.services.seek_file(handle, 0, platform::seek_end)
                                        : report.services.seek_file(handle, static_cast<int32_t>(position),
                                                                    platform::seek_set);
    if (r.error) {
        report_dos_error(report, r.error);
        return false;
    }
    return true;
}

// Quiet walk from archive_offset to the end of the entries; then the
// extended area's records of the archive itself (comment, "Continue?").
void first_pass(Report& report, ArchiveReader& reader, uint16_t handle, CommentRoom room,
                uint8_t skip_continue) {
    reader.quiet = 1;
    uint16_t entries = 0;
    HeaderResult ended;
    for (;;) {
        ended = read_entry_header(reader, report, handle);
        if (ended != header_entry) break;
        if (entries < no_more_records - 1) ++entries;
        const EntryHeader h = parse_entry_header(reader.header);
        const uint32_t start = reader.scan_position - 1;
        const uint32_t next = start + entry_header_size + h.packed_size;
        if (next < start || !seek_to(report, handle, next)) {
            ended = header_end_of_file;
            break;
        }
    }
    reader.quiet = 0;
    reader.record_handle = handle;
    reader.entry_limit = entries;
    reader.entry_counter = 0;
    // The extended area lies behind an end marker. A walk that ran into the
    // end of the file found none, so the bytes there are not read as records
    // (they were never records, and the second walk warns about them).
    if (ended == header_end_marker && seek_to(report, handle, reader.scan_position + 1))
        read_extended_record(reader, report);
    else
        end_extended_area(reader);
    process_extended_records(reader, report, room, skip_continue);
}

void second_pass(Report& report, ArchiveReader& reader, const ExtractSetup& setup,
                 uint32_t archive_offset, CommentRoom room, uint8_t skip_continue) {
    platform::Services& dos = report.services;
    uint32_t next = archive_offset;  // where the next header is looked for
    for (;;) {
        if (!seek_to(report, setup.entry_handle, next)) break;
        if (read_entry_header(reader, report, setup.entry_handle) != header_entry) break;
        reader.path_buffer[0] = 0;
        reader.path_too_long = 0;
        process_extended_records(reader, report, room, skip_continue);
        const EntryHeader h = parse_entry_header(reader.header);
        const platform::Result32 here = dos.seek_file(setup.entry_handle, 0, platform::seek_cur);
        if (here.error) {
            report_dos_error(report, here.error);
            break;
        }
        next = here.value + h.packed_size;
        const bool last = next < here.value;
        extract_entry(report, setup, h, StoredPath{reader.path_buffer, reader.path_too_long});
        if (report.exit_status >= status_no_memory || last) break;
    }
}

}  // namespace

void parse_command_tail(platform::SystemArea psp, Settings& s) {
    s.overwrite_all = 0;
    s.use_paths = 0;
    s.skip_continue = 0;
    s.target_directory[0] = 0;
    s.target_too_long = 0;
    s.long_word_at = 0;
    s.long_word_length = 0;
    auto at = [&](uint16_t i) -> uint8_t { return i < psp_tail_end ? psp.get8(i) : carriage_return; };

    uint16_t i = psp_tail_at;
    for (;;) {
        uint8_t c = at(i);
        if (c == carriage_return) break;
        if (c <= 0x20) {
            ++i;
            continue;
        }
        if (c == '/') {
            // A switch word runs to the next space or the end of the line; a
            // tab does not end it. Only the letter after "/" counts.
            uint8_t letter = at(++i);
            if (letter == carriage_return) break;
            if (letter == ' ') continue;
            if (letter >= 'a') letter = static_cast<uint8_t>(letter - 0x20);
            if (letter == 'W') s.overwrite_all = 1;
            if (letter == 'P') s.use_paths = 1;
            if (letter == 'N') s.skip_continue = 1;
            ++i;
            while (at(i) != ' ' && at(i) != carriage_return) ++i;
            continue;
        }
        // A directory word: every character above 0x20; a later one replaces it.
        const uint16_t start = i;
        while (at(i) > 0x20) ++i;
        const uint16_t length = static_cast<uint16_t>(i - start);
        const uint8_t last = psp.get8(static_cast<uint16_t>(i - 1));
        const uint16_t separator = (last == '\\' || last == ':') ? 0 : 1;
        if (length + separator + 1 > target_directory_size) {
            s.target_too_long = 1;
            s.long_word_at = start;
            s.long_word_length = length;
            s.target_directory[0] = 0;
            continue;
        }
        s.target_too_long = 0;
        for (uint16_t k = 0; k < length; ++k)
            s.target_directory[k] = static_cast<char>(psp.get8(static_cast<uint16_t>(start + k)));
        if (separator) s.target_directory[length] = '\\';
        s.target_directory[length + separator] = 0;
    }
}

AllocatedBlock allocate_block(Report& report, uint8_t share) {
    platform::Services& dos = report.services;
    const platform::Result probe = dos.allocate_memory(largest_free_query);
    const uint16_t largest = probe.error ? probe.value : largest_free_query;
    const uint16_t q = static_cast<uint16_t>(largest / share);
    if (q >= keep_free_paragraphs) {
        uint16_t n = static_cast<uint16_t>((q - keep_free_paragraphs) & ~(block_step_paragraphs - 1));
        if (n >= min_block_paragraphs) {
            if (n > max_block_paragraphs) n = max_block_paragraphs;
            // n is below the largest free block, so DOS gives it; a refusal
            // all the same is treated like too little memory.
            const platform::Result block = dos.allocate_memory(n);
            if (!block.error) return AllocatedBlock{block.value, static_cast<uint16_t>(n * 16)};
        }
    }
    report_no_memory(report);
    return AllocatedBlock{0, 0};
}

void find_own_path(platform::Services& dos, const OwnFields& own, char* path) {
    constexpr uint16_t environment_limit = 0x8000;  // DOS environments are at most 32 KB
    if (dos.dos_version().major >= 3) {
        const uint16_t env_segment = dos.system_area(dos.psp_segment()).get16(psp_environment_at);
        if (env_segment != 0) {
            const platform::SystemArea env = dos.system_area(env_segment);
            uint16_t i = 0;
            while (i < environment_limit && env.get8(i) != 0) {
                while (i < environment_limit && env.get8(i) != 0) ++i;
                ++i;
            }
            i = static_cast<uint16_t>(i + 3);  // the empty string's NUL and the word behind it
            uint16_t n = 0;
            while (i < environment_limit && n < own_path_size && env.get8(i) != 0)
                path[n++] = static_cast<char>(env.get8(i++));
            // No path stored, or one longer than any DOS path: fall back to
            // the name the file was made under.
            if (n > 0 && n < own_path_size && i < environment_limit) {
                path[n] = 0;
                return;
            }
        }
    }
    copy_name(path, own.own_name);
}

namespace {

// Everything between setting exit_status to 0 and the exit.
void run_steps(Report& report, const Settings& settings, const OwnFields& own) {
    platform::Services& dos = report.services;
    if (settings.target_too_long) {
        const platform::SystemArea psp = dos.system_area(dos.psp_segment());
        write_text(dos, text_target_too_long);
        for (uint16_t k = 0; k < settings.long_word_length; ++k)
            write_char(dos, psp.get8(static_cast<uint16_t>(settings.long_word_at + k)));
        write_crlf(dos);
        raise_status(report, status_error);
        return;
    }

    const uint16_t state_paragraphs = static_cast<uint16_t>((decoders::decoder_state_size() + 15) / 16);
    const platform::Result state = dos.allocate_memory(state_paragraphs);
    if (state.error) {
        report_no_memory(report);
        return;
    }
    // A block that DOS put where the program cannot reach it as the state
    // block is no use either.
    const platform::StateBlock state_bytes = dos.state_block(state.value, state_paragraphs);
    if (state_bytes == nullptr) {
        report_no_memory(report);
        return;
    }
    const AllocatedBlock input = allocate_block(report, 2);
    if (input.size == 0) return;
    const AllocatedBlock output = allocate_block(report, 1);
    if (output.size == 0) return;

    char own_path[own_path_size];
    find_own_path(dos, own, own_path);
    const platform::Result first = dos.open_file(own_path, 0);
    if (first.error) {
        report_open_failure(report, first.error, own_path);
        return;
    }
    // Without its own size, date and time the program could not know its own
    // file among the outputs, and an entry of its name could replace it:
    // such a run ends here like one whose file cannot be read.
    const platform::FileTime stamp = dos.get_file_time(first.value);
    const platform::Result32 size = dos.seek_file(first.value, 0, platform::seek_end);
    if (stamp.error || size.error) {
        report_dos_error(report, stamp.error ? stamp.error : size.error);
        return;
    }
    const OwnIdentity identity{1, size.value, stamp.date, stamp.time};

    ArchiveReader reader;
    reset_reader(reader);
    const MemoryBlock<platform::InputBlock> input_block{dos.input_block(input.segment), input.size};
    const MemoryBlock<platform::OutputBlock> output_block{dos.output_block(output.segment), output.size};
    const CommentRoom room{input_block.bytes, input_block.size};
    if (seek_to(report, first.value, own.archive_offset))
        first_pass(report, reader, first.value, room, settings.skip_continue);
    else
        end_extended_area(reader);

    const platform::Result second = dos.open_file(own_path, 0);
    if (second.error) {
        report_open_failure(report, second.error, own_path);
        return;
    }
    const ExtractSetup setup{settings.target_directory,
                             settings.overwrite_all,
                             settings.use_paths,
                             second.value,
                             {state_bytes, static_cast<uint16_t>(state_paragraphs * 16)},
                             input_block,
                             output_block,
                             identity};
    second_pass(report, reader, setup, own.archive_offset, room, settings.skip_continue);
}

}  // namespace

void run_extractor(platform::Services& dos, const OwnFields& own, uint16_t kept_paragraphs) {
    Report report{dos, status_ok};
    Settings settings;
    parse_command_tail(dos.system_area(dos.psp_segment()), settings);
    // Frees the rest of conventional memory for the three blocks; if DOS
    // refuses, the blocks are simply smaller or refused in their turn.
    (void)dos.resize_memory(dos.psp_segment(), kept_paragraphs);
    report.exit_status = status_ok;
    run_steps(report, settings, own);
    dos.exit(report.exit_status);
}

void program_main(platform::Services& dos) { run_extractor(dos, embedded_own_fields()); }

}  // namespace extractor
