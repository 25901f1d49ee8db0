// The places where compiled code cannot stand on its own: program execution
// (function 4B00h), the critical-error handlers that DOS calls through
// interrupt 24h, and the break handler (interrupt 23h) that deletes a file
// left unfinished.
//
// The C++ code is compiled with -mregparm=3: the first three arguments of a
// call travel in EAX, EDX and ECX, the result comes back in EAX, and EBX,
// ESI, EDI and EBP are the callee's to keep.
    .code16

// uint16_t dos_exec(const char* path, const void* parameter_block)
// Runs the program; gives 0, or the DOS error code. DOS 2 keeps no register
// of the caller across 4B00h but CS and IP, so SS:ESP go into memory first
// and every other register is saved on the stack.
    .section .text.dos_exec,"ax",@progbits
    .globl dos_exec
dos_exec:
    pushal
    movl    %edx, %ebx          // the parameter block
    movl    %eax, %edx          // the path
    push    %ds
    push    %es
    push    %fs
    push    %gs
    movl    %esp, %cs:exec_saved_esp
    mov     %ss, %cs:exec_saved_ss
    mov     $0x4B00, %ax
    int     $0x21
    lssl    %cs:exec_saved_esp, %esp
    mov     %ax, %cs:exec_result
    sbb     %ax, %ax            // 0 on success, FFFFh when DOS reported an error
    and     %ax, %cs:exec_result
    pop     %gs
    pop     %fs
    pop     %es
    pop     %ds
    popal
    movzwl  %cs:exec_result, %eax
    cld
    retl

// Entered by DOS on its own stack, with AL = drive, the low byte of DI =
// the device error code (0 = write protected, 2 = not ready, ...). Switches
// to a stack of its own in the program's segment, calls the C++ handler
// critical_error_call with the drive and the DOS error code (19 + the device
// code), notes that a critical error was answered, and returns its action in
// AL. The handler calls no DOS function.
    .section .text.critical_error_entry,"ax",@progbits
    .globl critical_error_entry
critical_error_entry:
    pushal
    push    %ds
    push    %es
    mov     %cs, %bx
    mov     %bx, %ds
    mov     %bx, %es
    movl    %esp, critical_saved_esp
    mov     %ss, critical_saved_ss
    mov     %bx, %ss
    movl    $critical_stack_top, %esp
    cld
    and     $0xFF, %di
    add     $19, %di
    movzwl  %di, %edx
    movzbl  %al, %eax
    calll   *critical_error_call
    mov     %al, critical_action
    movb    $1, critical_error_seen
    lssl    critical_saved_esp, %esp
    pop     %es
    pop     %ds
    popal
    mov     %cs:critical_action, %al
    iret

// Entered by DOS on the program's own stack when it acts on a break (CTRL-C,
// CTRL-BREAK) while an output file is unfinished: closes and deletes that
// file and ends the program with exit code 255, the code of a break on the
// host. (Handing over to the handler that was there instead would leave the
// end to how that one returns, which differs between DOS versions and
// resident programs; and the code DOS gives a program it ends at a break, 0,
// would tell a caller such as INSTALL that all went well.) DOS allows every
// function here. DS may be any segment at a break inside a call on a far
// buffer.
    .section .text.break_entry,"ax",@progbits
    .globl break_entry
break_entry:
    mov     %cs, %ax
    mov     %ax, %ds
    mov     $0xFF, %al
    // fall through

// void end_unfinished(uint8_t code), code in AL, DS the program's: closes
// and deletes the unfinished file and ends the program with the code.
// Called from the services when a call failed after Abort was answered (see
// abort_guard_entry).
    .globl end_unfinished
end_unfinished:
    push    %ax
    mov     unfinished_handle, %bx
    mov     $0x3E00, %ax
    int     $0x21
    mov     unfinished_path, %dx
    mov     $0x4100, %ax
    int     $0x21
    pop     %ax
    mov     $0x4C, %ah
    int     $0x21

// The critical-error handler while an output file is unfinished. DOS gives
// Abort no handler to run: it ends the program on the spot, and the file
// would stay behind half written. So the question goes to the handler that
// was in place before (the command interpreter's, which asks "Abort, Retry,
// Ignore, Fail?", or a resident program's), called as DOS calls it, and
// every answer but Abort goes back as it was given. Abort comes back as
// Fail, from DOS 3 on: the call that met the error then fails, and the
// services, seeing abort_answered, close and delete the file and end the
// program with exit code 254, as Abort does on the host (end_unfinished).
// DOS 2 has no Fail; there Abort becomes Ignore for an error in the data
// area of a disk, where the data of a file lie (the file is deleted next,
// so what was read or written there no longer matters), and stays Abort for
// the system areas, the FAT and the directory, where Ignore could let DOS
// write back a sector it never read: DOS then ends the program itself, and
// the file stays. Entered on DOS's stack with AH = what failed (bit 7 clear
// for a disk; bits 1-2, the area: 3 = data); runs no DOS function itself.
    .section .text.abort_guard_entry,"ax",@progbits
    .globl abort_guard_entry
abort_guard_entry:
    push    %bx
    mov     %ax, %bx
    pushf
    lcall   *%cs:guarded_critical_vector
    cmp     $2, %al                     // Abort
    jne     1f
    mov     $3, %al                     // Fail
    cmpb    $3, %cs:guarded_dos_major
    jae     2f
    mov     $2, %al
    test    $0x80, %bh                  // not a disk: Abort as it was
    jnz     1f
    and     $0x06, %bh
    cmp     $0x06, %bh                  // not the data area: Abort as it was
    jne     1f
    xor     %al, %al                    // Ignore
2:  movb    $1, %cs:abort_answered
1:  pop     %bx
    iret

// Each handler's data in a section of its own, so that a program that does
// not use the handler does not carry its data either.
    .section .bss.dos_exec,"aw",@nobits
    .balign 4
exec_saved_esp:       .skip 4
exec_saved_ss:        .skip 2
exec_result:          .skip 2

    .section .bss.critical_error_entry,"aw",@nobits
    .balign 4
critical_saved_esp:   .skip 4
critical_saved_ss:    .skip 2
critical_action:      .skip 1
    .globl critical_error_seen
critical_error_seen:  .skip 1
    .globl critical_error_call
critical_error_call:  .skip 4
critical_stack:       .skip 256
critical_stack_top:

    .section .bss.break_entry,"aw",@nobits
    .globl unfinished_handle
unfinished_handle:    .skip 2
    .globl unfinished_path
unfinished_path:      .skip 2

    .section .bss.abort_guard_entry,"aw",@nobits
    .balign 4
    .globl guarded_critical_vector
guarded_critical_vector: .skip 4
    .globl guarded_dos_major
guarded_dos_major:    .skip 1
    .globl abort_answered
abort_answered:       .skip 1

    .section .note.GNU-stack,"",@progbits
