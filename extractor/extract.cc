#include "extractor/extract.h"

#include "decoders/decoder.h"
#include "extractor/crc16.h"
#include "extractor/safe_names.h"
#include "platform/control_bytes.h"

namespace extractor {
namespace {

void append(char* out, uint16_t& at, const char* text) {
    while (*text) out[at++] = *text++;
    out[at] = 0;
}

// "<message><path><name>" CR LF: the entry as the archive joins it.
void refuse(Report& report, const char* message, const char* path, const char* name) {
    write_text(report.services, message);
    write_name(report.services, path);
    write_name(report.services, name);
    write_crlf(report.services);
    raise_status(report, status_damaged);
}

struct Found {
    uint8_t found;
    uint32_t size;
    uint16_t date;
    uint16_t time;
};

// DOS search for a first match on the path: read-only, hidden and system
// files match, directories do not. Uses a transfer area of its own and puts
// the caller's back.
Found find_existing(platform::Services& dos, const char* path) {
    uint8_t dta[platform::dta_record_size];
    const platform::DosBuffer previous = dos.get_dta();
    dos.set_dta(platform::near_buffer(dta));
    const uint16_t error =
        dos.find_first(path, platform::attr_read_only | platform::attr_hidden | platform::attr_system);
    dos.set_dta(previous);
    Found f{};
    if (error) return f;
    f.found = 1;
    f.size = get32(dta + platform::dta_size);
    f.date = get16(dta + platform::dta_date);
    f.time = get16(dta + platform::dta_time);
    return f;
}

}  // namespace

void show_progress(platform::Services& dos, uint32_t done, uint32_t total, uint16_t cells,
                   uint16_t& shown) {
    while (done >= 0x10000 || total >= 0x10000) {
        done >>= 1;
        total >>= 1;
    }
    uint16_t n = cells;
    if (total != 0) {
        const uint32_t part = done * cells / total;  // done < 65,536: no overflow
        n = part < cells ? static_cast<uint16_t>(part) : cells;
    }
    for (uint16_t i = shown; i < n; ++i) write_char(dos, bar_full);
    shown = n;
}

uint16_t flush_output(platform::Services& dos, uint16_t handle, platform::DosBuffer from, uint16_t& fill) {
    if (fill == 0) return 0;  // a write of 0 bytes would only cut the file where it stands
    const platform::Result w = dos.write_file(handle, from, fill);
    if (w.error) return w.error;
    if (w.value < fill) return platform::dos_short_write;
    fill = 0;
    return 0;
}

OutputFile create_output(Report& report, const char* path) {
    platform::Services& dos = report.services;
    platform::Result r = dos.create_file(path, 0);
    if (r.error == platform::dos_path_not_found) {
        // Every directory on the path, outermost first; each failure is
        // ignored on purpose, since most of them already exist and the second
        // create tells whether the path now holds. A prefix longer than the
        // scratch buffer is passed over: DOS paths never reach that length.
        char directory[directory_scratch_size];
        for (uint16_t end = 0; path[end]; ++end) {
            if (path[end] != '\\' || end >= directory_scratch_size) continue;
            for (uint16_t i = 0; i < end; ++i) directory[i] = path[i];
            directory[end] = 0;
            (void)dos.make_directory(directory);
        }
        r = dos.create_file(path, 0);
    }
    if (r.error) {
        report_open_failure(report, r.error, path);
        return {0, 0};
    }
    return {r.value, 1};
}

uint8_t expand_data(Report& report, const ExtractSetup& setup, const EntryHeader& header,
                    uint16_t output_handle) {
    platform::Services& dos = report.services;
    const MemoryBlock<platform::InputBlock>& in = setup.input_block;
    const MemoryBlock<platform::OutputBlock>& out = setup.output_block;
    const platform::StateBlock state = setup.state_block.bytes;
    const decoders::Decoder* const decoder = decoders::decoder_for(header.method);  // null: stored

    write_char(dos, ' ');
    for (uint16_t i = 0; i < progress_cells; ++i) write_char(dos, bar_empty);
    for (uint16_t i = 0; i < progress_cells; ++i) write_char(dos, platform::backspace);

    uint16_t shown = 0;          // bar cells drawn full
    uint16_t crc = 0;            // running CRC of the bytes produced
    uint32_t packed_read = 0;    // data bytes of the entry read so far
    uint32_t produced_all = 0;   // bytes produced so far
    uint16_t fill = 0;           // bytes waiting in the output block
    uint16_t result = decoders::step_again;  // of the last step
    uint16_t end_of_input = 0;   // of the chunk stepped on
    uint8_t cut = 0;             // a read came short: the file ends inside the entry's data

    if (decoder) decoder->decoder_init(state);

    while (!decoders::entry_complete(result)) {
        // Read a chunk: one DOS read of up to a whole input block.
        const uint32_t rest = header.packed_size - packed_read;
        const uint16_t want = rest < in.size ? static_cast<uint16_t>(rest) : in.size;
        const platform::Result got = dos.read_file(setup.entry_handle, platform::block_buffer(in.bytes), want);
        if (got.error) {
            report_dos_error(report, got.error);
            return 0;
        }
        packed_read += got.value;
        if (got.value < want) cut = 1;  // DOS reads a file short only at its end
        uint16_t offset = 0;        // next unconsumed byte in the input block
        uint16_t left = got.value;  // bytes of the chunk not consumed yet
        end_of_input = (got.value == 0 || packed_read == header.packed_size) ? 1 : 0;

        // Step on the chunk until it is used up or the entry is complete.
        for (;;) {
            uint16_t produced;
            uint16_t consumed;
            if (!decoder) {
                fill = got.value;
                const uint16_t error = flush_output(dos, output_handle, platform::block_buffer(in.bytes), fill);
                if (error) {
                    report_dos_error(report, error);
                    return 0;
                }
                crc = crc16_input_block(crc, in.bytes, got.value);
                produced = got.value;
                consumed = left;
                result = end_of_input ? decoders::step_complete : decoders::step_again;
            } else {
                uint16_t free = static_cast<uint16_t>(out.size - fill);
                if (free <= flush_threshold) {
                    const uint16_t error = flush_output(dos, output_handle, platform::block_buffer(out.bytes), fill);
                    if (error) {
                        report_dos_error(report, error);
                        return 0;
                    }
                    free = out.size;
                }
                uint16_t in_count = left;
                uint16_t out_count = free < max_room ? free : max_room;
                const platform::OutputBlock at = out.bytes + fill;
                result = decoder->decoder_step(in.bytes + offset, &in_count, at, &out_count, state, end_of_input);
                crc = crc16_output_block(crc, at, out_count);
                fill = static_cast<uint16_t>(fill + out_count);
                offset = static_cast<uint16_t>(offset + in_count);
                produced = out_count;
                consumed = in_count;
            }
            produced_all += produced;
            show_progress(dos, produced_all, header.unpacked_size, progress_cells, shown);
            if (decoders::entry_complete(result)) break;
            left = static_cast<uint16_t>(left - consumed);
            if (left == 0) break;
        }
    }

    for (uint16_t i = 0; i < shown; ++i) write_char(dos, platform::backspace);
    // Damaged too, whatever the CRC says: an entry that ended only because
    // the file ended inside its packed data, the last step having been told
    // the input was over (a stored entry always is). The CRC-16 of zeros is
    // 0, so a cut entry of zeros would pass it. A decoder that finished
    // within what was read did not need the rest. A sound archive holds
    // every entry's packed_size bytes, so its reads are never short.
    const uint8_t ended_by_cut = cut && end_of_input;
    if (crc != header.crc || ended_by_cut) {
        write_line(dos, text_crc_mismatch);
        raise_status(report, status_damaged);
        return 0;  // what still waits in the output block is not written
    }
    const uint16_t error = flush_output(dos, output_handle, platform::block_buffer(out.bytes), fill);
    if (error) {
        report_dos_error(report, error);
        return 0;
    }
    write_line(dos, text_finished);
    return 1;
}

void extract_entry(Report& report, const ExtractSetup& setup, const EntryHeader& header,
                   StoredPath stored) {
    platform::Services& dos = report.services;
    if (header.method != method_stored && !decoders::decoder_for(header.method)) {
        write_text(dos, text_compression_type);
        print_decimal(dos, header.method);
        write_line(dos, text_not_supported);
        return;
    }

    const char* path = setup.use_paths ? stored.text : "";
    if (setup.use_paths && stored.too_long) {
        refuse(report, text_path_too_long, path, header.name);
        return;
    }
    if (!entry_name_is_safe(header.name) || !joined_path_is_safe(path, header.name)) {
        refuse(report, text_unsafe_name, path, header.name);
        return;
    }
    const uint32_t length = static_cast<uint32_t>(length_of(setup.target_directory)) +
                            length_of(path) + length_of(header.name);
    if (length >= output_path_size) {
        refuse(report, text_path_too_long, path, header.name);
        return;
    }
    char output_path[output_path_size];
    uint16_t at = 0;
    output_path[0] = 0;
    append(output_path, at, setup.target_directory);
    append(output_path, at, path);
    append(output_path, at, header.name);

    const Found existing = find_existing(dos, output_path);
    if (existing.found) {
        // Size, date and time pick out the candidates for free; only the
        // platform can say whether the name leads to the running file itself
        // (a copy of it is just a file, an alias of it is not). When it cannot
        // say, the file is taken for the program's own.
        const OwnIdentity& own = setup.own;
        if (own.known && existing.size == own.size && existing.date == own.date &&
            existing.time == own.time) {
            const platform::Result same = dos.same_file(setup.entry_handle, output_path);
            if (same.error || same.value) {
                refuse(report, text_is_itself, "", output_path);
                return;
            }
        }
        if (!setup.overwrite_all) {
            write_name(dos, output_path);
            write_text(dos, text_exists);
            if (!ask_yes_no(dos)) return;
        }
    }

    const OutputFile output = create_output(report, output_path);
    if (!output.ok) return;
    // From here until the file is complete or deleted, a break that ends the
    // program makes the system delete it.
    dos.set_unfinished_file(output.handle, output_path);
    write_text(dos, text_expanding);
    write_name(dos, output_path);
    const uint8_t complete = expand_data(report, setup, header, output.handle);
    // Date, time and close can only fail for a handle DOS has just given us;
    // a failure there changes nothing the user could act on.
    (void)dos.set_file_time(output.handle, header.date, header.time);
    if (complete) dos.set_unfinished_file(output.handle, nullptr);
    (void)dos.close_file(output.handle);
    if (!complete) {
        (void)dos.delete_file(output_path);  // nothing more to do if it stays
        dos.set_unfinished_file(output.handle, nullptr);
    }
}

}  // namespace extractor
