// The kinds of memory the core reaches beyond its own near data, one type
// per kind, each addressed by 16-bit offsets:
//
//   StateBlock    the decoder state block (state_ptr<T>: a record in it)
//   InputBlock    the self-extractor's input block (input_ptr<T>)
//   OutputBlock   the self-extractor's output block (output_ptr<T>)
//   SystemArea    a fixed area of the machine at a segment: the program
//                 segment prefix, the environment, the BIOS data area,
//                 video memory; read and written through its accessors
//   DosBuffer     an address as a DOS call takes it (a file read or write,
//                 the disk transfer area)
//
// Near data (locals, the header and record buffers, texts, the installer's
// buffers) is plain memory of the program and never one of these kinds. A
// DOS call is handed either kind through a call that says which:
// near_buffer(p) or block_buffer(block). Bytes move between kinds through
// far_copy and far_fill, never through memcpy (far_copy_upwards where a
// copy must repeat what it has just written; far_contains looks for a byte
// in the state block), and a record inside a block
// is viewed with far_cast<T>, which keeps the kind.
//
// Two variants behind this header, chosen by the build:
// - platform/host/far.h: every kind is plain memory (host pointers).
// - platform/dos/far.h: the programs run in one segment (CS = DS = ES = SS)
//   and the compilers assume ES = DS; the state block lies in that segment
//   (near), the input block is reached through FS and the output block
//   through GS (distinct address spaces, so a near buffer taken for a block
//   or a block of one kind taken for another does not compile), a system
//   area through its segment.
// The core (extractor/, decoders/, installer/) is written against what both
// give; .ci/freestanding compiles it against the DOS variant too.
#pragma once

#if defined(TALLYSET_DOS)
#include "platform/dos/far.h"
#else
#include "platform/host/far.h"
#endif
