/* INSTALL.COM: a tiny-model .COM program. DOS loads the file as it is at
   offset 100h of one 64 KB segment that holds the program segment prefix,
   code, data and stack, with CS = DS = ES = SS.

   The file ends with .data, and .data ends with the installer's settings
   block, so that the block lies within the file's last 2000 bytes.
   .bss and the stack follow in memory but not in the file. Global
   constructors are never run: .init_array must stay empty. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(start)

/* The installer's deepest run (archive mode, through exec) was measured at
   3,320 bytes of stack in DOSBox; interrupt handlers add their own words. */
STACK_SIZE = DEFINED(STACK_SIZE) ? STACK_SIZE : 0x1800;

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  .data : {
    *(.data .data.*)
    KEEP(*(.tallyset_settings))
  }
  __image_end = .;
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
ASSERT(__image_end - 0x100 <= 65280, "a .COM program holds at most 65,280 bytes")
ASSERT(__stack_top <= 0x10000, "code, data and stack do not fit one 64 KB segment")
