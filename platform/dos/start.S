// Program start of the kit's DOS programs, and the few things compiled code
// cannot do for itself.
//
// Both programs run in one 64 KB segment with CS = DS = ES = SS = the program
// segment prefix, the image linked at offset 100h (the tiny model). A .COM
// program is started that way by DOS. An .EXE program is started with CS at
// the segment behind the prefix and DS = ES = the prefix; its header points
// at exe_start, which moves CS down to the prefix first.
//
// The compiled code is 386 code in 16-bit mode (operand and address size
// prefixes): start checks the processor with 8086 instructions only, and on
// an 8086, 8088, 80186 or 80286 prints a message and exits with code 1. A
// block too small for the image, .bss and the stack (__kept_paragraphs from
// the prefix on, which only a .COM program can be given) ends it with
// "Insufficient Memory" and code 2. It then sets a 32-bit stack pointer (compiled code addresses through ESP, so
// its high half must be 0), clears .bss (DOS does not), and calls
// dos_program with the usual 32-bit return address. dos_program does not
// come back; if it should, the program exits with code 0.
    .code16

    .section .text.exe_start,"ax",@progbits
    .globl exe_start
exe_start:
    push    %ds                 // the prefix, as DOS hands it over
    mov     $start, %ax
    push    %ax
    lret

    .section .text.start,"ax",@progbits
    .globl start
start:
    cld
    // FLAGS bits 12 to 15: always set on an 8086 and 80186, always clear in
    // the real mode of an 80286, free in the real mode of a 386.
    pushf
    pop     %cx
    mov     %cx, %ax
    and     $0x0FFF, %ax
    push    %ax
    popf
    pushf
    pop     %ax
    and     $0xF000, %ax
    cmp     $0xF000, %ax
    je      no_386
    // An 80286 or later: in virtual 8086 mode (an expanded memory manager
    // runs DOS there), which only a 386 has, POPF may not change IOPL, so
    // the machine status word answers first.
    smsw    %ax
    test    $1, %al
    jnz     is_386
    mov     $0x7000, %ax
    push    %ax
    popf
    pushf
    pop     %ax
    test    $0x7000, %ax
    jz      no_386
is_386:
    push    %cx                 // the flags as they were
    popf

    // The block DOS gave must hold the image, .bss and the stack: the
    // prefix's word at 2 is the segment behind the block.
    mov     %cs, %ax
    mov     2, %bx
    sub     %ax, %bx
    cmp     $__kept_paragraphs, %bx
    jb      no_memory

    mov     %ax, %ds
    mov     %ax, %es
    mov     %ax, %ss
    movl    $__stack_top, %esp  // follows the move to SS: no interrupt between
    movl    $__bss_start, %edi
    movl    $__bss_end, %ecx
    subl    %edi, %ecx
    xor     %al, %al
    rep stosb
    calll   dos_program
    mov     $0x4C00, %ax
    int     $0x21

no_386:
    mov     $need_386, %dx
    mov     $0x4C01, %bx
    jmp     refuse
no_memory:
    mov     $need_memory, %dx
    mov     $0x4C02, %bx
refuse:
    mov     $0x09, %ah          // DOS 1 and later: text ended by '$'
    int     $0x21
    mov     %bx, %ax
    int     $0x21

    .section .rodata.start,"a",@progbits
need_386:
    .ascii  "This program needs an 80386 or later processor.\r\n$"
need_memory:
    .ascii  "Insufficient Memory\r\n$"

    .section .note.GNU-stack,"",@progbits
