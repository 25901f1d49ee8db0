/*
 * Turns fuzz input into an archive image: a count of at most 15 operations is read first, then
 * each operation reads an opcode and a name choice and appends bytes to one growing vector. The
 * header helpers write no content, so the cases append it themselves right after the header.
 * Opcode bits above the low three select variants such as damage or larger sizes. Since every read
 * moves the shared input cursor, adding or reordering reads changes what an existing input builds.
 */
#include "fuzz/built_archive.h"

#include <string>

#include "decoders/method10.h"
#include "decoders/method11.h"
#include "packer/encoders.h"
#include "tests/support/byte_layout.h"

namespace fuzz_support {
namespace {

uint16_t crc16_bitwise(const std::vector<uint8_t>& data) {
    return test_support::crc16_reference({reinterpret_cast<const char*>(data.data()), data.size()});
}

void append(std::vector<uint8_t>& out, const std::string& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// The sizes and CRC go in as given, unchecked, which lets callers describe content wrongly on
// purpose. The date and time are fixed.
void entry_header(std::vector<uint8_t>& out, uint8_t method, const char* name, uint32_t packed,
                  uint16_t crc, uint32_t unpacked) {
    append(out, test_support::entry_header({.method = method,
                                            .name = name,
                                            .packed_size = packed,
                                            .date = test_support::dos_date(1994, 7, 15),
                                            .time = test_support::dos_time(13, 45, 30),
                                            .crc = crc,
                                            .unpacked_size = unpacked}));
}

void extended_record(std::vector<uint8_t>& out, uint8_t type, uint16_t entry, uint32_t length) {
    append(out, test_support::record_header(type, entry, length));
}

std::vector<uint8_t> plain_bytes(Input& in, size_t n) {
    // Data taken from the input where there is some, else a pattern with runs
    // and repeats, so the encoders have something to find.
    std::vector<uint8_t> out = in.take(n);
    const uint8_t seed = static_cast<uint8_t>(out.size());
    // Seven 'a' bytes, then fourteen counting bytes, over and over. With no input left and n = 21,
    // seed is 0 and the result is seven 'a', then 7 to 12, then 0 to 7. When the input supplied
    // all n bytes the loop adds nothing.
    for (size_t i = out.size(); i < n; ++i)
        out.push_back(static_cast<uint8_t>((i / 7) % 3 == 0 ? 'a' : seed + (i % 13)));
    return out;
}

}  // namespace

std::vector<uint8_t> build_archive(Input& in, const Words& words) {
    std::vector<uint8_t> a;
    const uint8_t ops = static_cast<uint8_t>(in.byte() % 16);
    // The size is tested only between operations, so the last one may carry the archive past
    // 200000. Once the input runs out, each remaining operation reads as 0 and adds an empty
    // stored entry under the first name.
    for (uint8_t k = 0; k < ops && a.size() < 200000; ++k) {
        const uint8_t op = in.byte();
        // The name byte is consumed even by operations that write no name. The list must not be
        // empty, as its size is the divisor.
        const char* name = words.names[in.byte() % words.names.size()];
        switch (op % 8) {
        case 0: {  // a stored entry, its CRC right unless bit 3 says otherwise
            const size_t n = size_t{in.byte()} * ((op & 0x10) ? 300 : 1);
            const std::vector<uint8_t> data = plain_bytes(in, n);
            const uint16_t crc = static_cast<uint16_t>(crc16_bitwise(data) ^ ((op & 0x08) ? 1 : 0));
            const uint32_t unpacked = (op & 0x20) ? in.word() : static_cast<uint32_t>(data.size());
            entry_header(a, 2, name, static_cast<uint32_t>(data.size()), crc, unpacked);
            a.insert(a.end(), data.begin(), data.end());
            break;
        }
        case 1: {  // packed by our own encoder, with trailing bytes or cut short at times
            const size_t n = size_t{in.byte()} * ((op & 0x10) ? 24 : 3);
            const std::vector<uint8_t> data = plain_bytes(in, n);
            const bool ten = (op & 0x08) != 0;
            const uint8_t method = ten ? method10::method_number : method11::method_number;
            std::vector<uint8_t> packed = packer::encoder_for(method)->encode(data.data(), data.size());
            // Halving comes before the extra byte, so with both bits set 10 packed bytes become 5,
            // then 6. The header is written afterwards and gives this final size, while its CRC
            // and unpacked size still describe the whole original data.
            if (op & 0x20) packed.resize(packed.size() / 2);
            if (op & 0x40) packed.push_back(0x1A);
            entry_header(a, method, name, static_cast<uint32_t>(packed.size()), crc16_bitwise(data),
                         static_cast<uint32_t>(data.size()));
            a.insert(a.end(), packed.begin(), packed.end());
            break;
        }
        case 2: {  // method 10 or 11 entry of raw fuzz bytes
            const std::vector<uint8_t> raw = in.take(in.word() % 2048);
            entry_header(a, (op & 0x08) ? 10 : 11, name, static_cast<uint32_t>(raw.size()), in.word(), in.word());
            a.insert(a.end(), raw.begin(), raw.end());
            break;
        }
        case 3: {  // garbage, or an entry of a method that is not extracted or makes it invalid
            const std::vector<uint8_t> raw = in.take(in.byte());
            // Without bit 3 the bytes go in bare, with no header to announce them.
            if (op & 0x08) entry_header(a, in.byte(), name, static_cast<uint32_t>(raw.size()), 0, in.word());
            a.insert(a.end(), raw.begin(), raw.end());
            break;
        }
        case 4:  // the end marker
            a.push_back(0x1A);
            a.push_back(0x00);
            break;
        case 5: {  // a comment
            const uint16_t entry = in.byte() % 8;
            const std::vector<uint8_t> text = in.take(size_t{in.byte()} * ((op & 0x10) ? 300 : 1));
            // Bit 3 can make the declared length exceed the text by up to 65535, so the record
            // claims bytes that belong to whatever follows it.
            extended_record(a, 1, entry, static_cast<uint32_t>(text.size()) + ((op & 0x08) ? in.word() : 0));
            a.insert(a.end(), text.begin(), text.end());
            break;
        }
        case 6: {  // a path
            const uint16_t entry = in.byte() % 8;
            std::string path = words.paths[in.byte() % words.paths.size()];
            if (op & 0x08) path.append(in.byte(), 'P');
            extended_record(a, 2, entry, static_cast<uint32_t>(path.size()));
            a.insert(a.end(), path.begin(), path.end());
            break;
        }
        case 7: {  // a record of any other type, or the closing bytes
            if (op & 0x08) {
                a.push_back(0xFE);
                a.push_back(0x00);
            } else {
                const std::vector<uint8_t> raw = in.take(in.byte());
                extended_record(a, in.byte(), in.byte() % 8, static_cast<uint32_t>(raw.size()));
                a.insert(a.end(), raw.begin(), raw.end());
            }
            break;
        }
        }
    }
    return a;
}

}  // namespace fuzz_support
