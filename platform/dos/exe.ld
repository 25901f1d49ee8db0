/* The self-extractor stub: an MZ .EXE program in the tiny model (one 64 KB
   segment from the program segment prefix on, CS = DS = ES = SS; exe_start
   moves CS there). The header's size fields cover the program alone, so
   that DOS loads nothing of the archive appended behind it.

   File layout: a 32-byte header without relocations, then the load image,
   which DOS places at offset 100h of the prefix's segment. The image opens
   with the 17-byte archive_offset/own_name pair, so a maker of
   self-extracting files finds it at the first byte behind the header. .bss
   and the stack follow in memory: the header's minimum allocation asks DOS
   for them, and the kept paragraphs (prefix, image, .bss, stack) are the
   block the program shrinks itself to. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(exe_start)

/* The deepest run of the DOSBox tests takes 1,194 bytes of stack (the
   stack filled with a pattern at start, the untouched part found at exit;
   1,060 before the decoders' narrow loops); interrupt handlers add their
   own words. */
STACK_SIZE = DEFINED(STACK_SIZE) ? STACK_SIZE : 0x800;

/* The memory plan. The program keeps __kept_paragraphs from its PSP on, more
   than the 1,024 it is designed for (386 code is larger). DOS places the
   2,514-paragraph state block right behind it, after one paragraph of
   memory control block, and the decoders reach that block near, in the
   PSP's segment: so it must end within 64 KB of the PSP (the services check
   where DOS really put it, state_block). KEPT_BUDGET is what the program
   may grow to before someone looks again; the build fails past it. */
STATE_PARAGRAPHS = 2514;
KEPT_BUDGET = 1440;
HEADER_SIZE = 32;

SECTIONS
{
  .header 0 : AT(0) {
    SHORT(0x5A4D)                                 /* "MZ" */
    SHORT(__file_size % 512)                      /* bytes in the last page */
    SHORT((__file_size + 511) / 512)              /* pages of 512 bytes */
    SHORT(0)                                      /* relocations */
    SHORT(HEADER_SIZE / 16)                       /* header paragraphs */
    SHORT((__stack_top - __image_end + 15) / 16)  /* minimum allocation */
    SHORT(0xFFFF)                                 /* maximum allocation */
    SHORT(0)                                      /* SS, from the image */
    SHORT(__stack_top - 0x100)                    /* SP */
    SHORT(0)                                      /* checksum */
    SHORT(exe_start - 0x100)                      /* IP */
    SHORT(0)                                      /* CS, from the image */
    SHORT(0x1C)                                   /* relocation table */
    SHORT(0)                                      /* overlay */
    LONG(0)
  }
  .own_fields 0x100 : AT(HEADER_SIZE) {
    KEEP(*(.scribx_own))
  }
  /* The entry point directly behind the pair: that is how a maker of
     self-extracting files knows this program (tools/tallyset/sfx_image.h). */
  .exe_start 0x111 : {
    KEEP(*(.text.exe_start))
  }
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  .data : { *(.data .data.*) }
  __image_end = .;
  __file_size = HEADER_SIZE + __image_end - 0x100;
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
  }
  . = ALIGN(16);
  __stack_bottom = .;
  . += STACK_SIZE;
  __stack_top = .;
  __kept_paragraphs = (__stack_top + 15) / 16;
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame) *(.eh_frame_hdr) }
}

ASSERT(SIZEOF(.init_array) == 0, "global constructors are never run: use constinit or constexpr")
ASSERT(SIZEOF(.header) == HEADER_SIZE, "the header is 32 bytes")
ASSERT(ADDR(.own_fields) == 0x100 && SIZEOF(.own_fields) == 17, "the load image opens with the 17-byte field pair")
ASSERT(exe_start == 0x111, "the entry point lies directly behind the field pair")
ASSERT((__kept_paragraphs + 1 + STATE_PARAGRAPHS) * 16 <= 0x10000,
       "image, data and stack leave no room for the state block in the program's 64 KB")
ASSERT(__kept_paragraphs <= KEPT_BUDGET, "image, data and stack grew past their budget (KEPT_BUDGET)")
