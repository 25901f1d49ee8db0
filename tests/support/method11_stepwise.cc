/*
 * Decodes a method 11 stream in pieces: each call to step takes some input and a limit on output,
 * loops over the cases of resume_at, and leaves in the struct what the next call needs to go on.
 * Control passes from the header bytes (0, 1, 2) to the table (3), then for each symbol from 5 to
 * the walk at 4, and for a match on through 7, 6 and 8 back to 5. Output gathers in r.out during a
 * call; the window and position take it in only when finish runs.
 */
#include "tests/support/method11_stepwise.h"

#include "tests/support/method11_reference.h"

namespace testing_support {

namespace {

// Position 60 has 6 bits and gives 0, 64 gives 1, and 4096 or more gives 7.
unsigned low_bits_for(uint32_t position) {
    unsigned n = 0;
    while ((position >> n) != 0) ++n;
    return n <= 6 ? 0 : (n - 6 > 7 ? 7 : n - 6);
}

// The distance code by its words: the value whose word begins the low bits
// of v (first bit lowest), and that word's length.
void distance_code(uint32_t v, unsigned& value, unsigned& length) {
    for (unsigned d = 0; d < 64; ++d) {
        std::string w = method11_distance_word(d);
        bool match = true;
        for (size_t i = 0; i < w.size(); ++i)
            if (((v >> i) & 1u) != static_cast<unsigned>(w[i] - '0')) match = false;
        if (match) {
            value = d;
            length = static_cast<unsigned>(w.size());
            return;
        }
    }
    // bit_count never reaches 99, so the caller's length check would refuse this result.
    value = 0;
    length = 99;
}

}  // namespace

// Status 0 asks for another call with more input or fresh room; status 1 covers the end code as
// well as refused data and input that ran out.
Method11Model::Result Method11Model::step(const uint8_t* input, size_t count, size_t room, bool eoi) {
    Result r{0, 0, {}};
    size_t in = 0;
    auto take = [&]() { return input[in++]; };
    auto finish = [&](uint16_t status) {
        r.status = status;
        r.consumed = in;
        if (status == 0) {
            // Keeps the last 8192 bytes of the old window and this call's output together; status
            // 1 leaves the window as it was.
            std::vector<uint8_t> w(window);
            w.insert(w.end(), r.out.begin(), r.out.end());
            window.assign(w.end() - 8192, w.end());
        }
        uint32_t p = position + static_cast<uint32_t>(r.out.size());
        position = static_cast<uint16_t>(p > 65535 ? 65535 : p);
        return r;
    };
    // Stops for input: status 0 with everything taken, or the end.
    auto stop_for_input = [&](int at) {
        resume_at = at;
        return finish(eoi ? 1 : 0);
    };

    for (;;) switch (resume_at) {
    case 0:
        if (in == count) return stop_for_input(0);
        table_size = take();
        resume_at = 1;
        break;
    case 1:
        if (in == count) return stop_for_input(1);
        table_size = static_cast<uint16_t>(table_size | take() << 8);
        if (table_size < 2 || table_size > 629) return finish(1);
        resume_at = 2;
        break;
    case 2:
        if (in == count) return stop_for_input(2);
        entry_width = take();
        if (entry_width > 16) return finish(1);
        entries_left = table_size;
        held = 0;
        bit_count = 0;
        bit_buffer = 0;
        resume_at = 3;
        break;
    case 3: {
        while (entries_left) {
            // Bits available: the held bytes less the bits used, and the input.
            if (held * 8 - bit_count + (count - in) * 8 < entry_width) {
                while (in < count) bit_buffer |= static_cast<uint32_t>(take()) << (8 * held++);
                return stop_for_input(3);
            }
            while (held * 8 - bit_count < entry_width) bit_buffer |= static_cast<uint32_t>(take()) << (8 * held++);
            uint32_t v = (bit_buffer >> bit_count) & ((1u << entry_width) - 1u);
            bit_count += entry_width;
            // Used-up bytes are dropped: with entry_width 12 the first entry loads two bytes,
            // drops one and leaves bit_count 4, so the second needs just one more byte.
            while (bit_count >= 8) {
                bit_buffer >>= 8;
                bit_count -= 8;
                --held;
            }
            code_table[table_size - entries_left] = static_cast<uint16_t>(v);
            --entries_left;
        }
        // Bit 15 marks a leaf, which links, all below 629, never have set. The cap keeps large
        // symbols refusable: with table_size 2, entry 0x8002 gives 0x8000, which uncapped would
        // read back as literal 0.
        for (unsigned i = 0; i < table_size; ++i)
            if (code_table[i] >= table_size) {
                unsigned s = code_table[i] - table_size;
                code_table[i] = static_cast<uint16_t>(0x8000u | (s > 0x7FFF ? 0x7FFF : s));
            }
        window.assign(8192, 0x20);
        // From here bit_count counts valid bits, not used ones: if 3 bits of the last byte were
        // used, the buffer shifts by 3 and 5 remain.
        if (held) {
            bit_buffer >>= bit_count;
            bit_count = 8 - bit_count;
        } else {
            bit_buffer = 0;
            bit_count = 0;
        }
        resume_at = 5;
        break;
    }
    case 5:
        node = table_size - 2u;
        resume_at = 4;
        break;
    case 4: {
        if (bit_count == 0) {
            if (count - in >= 2) {
                bit_buffer = take();
                bit_buffer |= static_cast<uint32_t>(take()) << 8;
                bit_count = 16;
            } else if (count - in == 1) {
                bit_buffer = take();
                bit_count = 8;
            } else {
                return stop_for_input(4);
            }
        }
        unsigned b = bit_buffer & 1u;
        bit_buffer >>= 1;
        --bit_count;
        // A link may name the last entry, so node + 1 can equal table_size.
        if (node + b >= table_size) return finish(1);
        uint16_t e = code_table[node + b];
        if (!(e & 0x8000u)) {
            node = e;
            break;
        }
        unsigned s = e & 0x7FFFu;
        if (s < 256) {
            r.out.push_back(static_cast<uint8_t>(s));
            resume_at = 5;
            if (r.out.size() == room) return finish(0);
            break;
        }
        if (s == 256 || s > 314) return finish(1);
        match_length = s - 254;
        resume_at = 7;
        break;
    }
    case 7:
        // The longest distance word has 8 bits, so a whole one is in the buffer unless the data
        // ends first.
        if (bit_count < 8) {
            if (in < count) {
                bit_buffer |= static_cast<uint32_t>(take()) << bit_count;
                bit_count += 8;
            } else if (!eoi) {
                return stop_for_input(7);
            }
        }
        resume_at = 6;
        break;
    case 6: {
        // The word is still in the buffer, so a later call can resume here. With 10 bytes of room
        // a match of 10 waits, while one of 9 goes on.
        if (room - r.out.size() <= match_length) return finish(0);
        unsigned length;
        distance_code(bit_buffer & 0xFFu, distance_high, length);
        if (length > bit_count) return finish(1);   // the word runs past the data
        bit_buffer >>= length;
        bit_count -= length;
        low_bits = low_bits_for(position + static_cast<uint32_t>(r.out.size()));
        resume_at = 8;
        break;
    }
    case 8: {
        // Mended: a step resuming here checks the room again, as at 6.
        if (room - r.out.size() <= match_length) return finish(0);
        if (bit_count < low_bits) {
            if (in < count) {
                bit_buffer |= static_cast<uint32_t>(take()) << bit_count;
                bit_count += 8;
            } else if (!eoi) {
                return stop_for_input(8);
            } else {
                return finish(1);
            }
        }
        uint32_t low = bit_buffer & ((1u << low_bits) - 1u);
        bit_buffer >>= low_bits;
        bit_count -= low_bits;
        size_t distance = (static_cast<size_t>(distance_high) << low_bits) + low + 1;
        for (unsigned k = 0; k < match_length; ++k) {
            size_t n = r.out.size();
            // Distances reaching behind this call's output read the window: distance 3 with n at 1
            // takes window[8190]. The largest distance, 8192, just reaches window[0].
            r.out.push_back(n >= distance ? r.out[n - distance] : window[8192 - (distance - n)]);
        }
        resume_at = 5;
        break;
    }
    default:
        return finish(1);
    }
}

}  // namespace testing_support
