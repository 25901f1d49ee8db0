; KEYFEED FILE: the resident key feeder of `tallyset dosbox`.
;
; FILE holds the keystrokes of a headless run as 16-bit words (scan code
; high, character low; 0000h is CTRL-BREAK). The feeder loads them, hooks
; int 16h and the int 21h console input functions and stays resident.
;
; A key is put into the BIOS keyboard buffer only when someone asks for one
; (int 16h read or peek) and the buffer is empty, so that keys a program
; placed in the buffer itself are read first, as on the host PC.
;
; CTRL-BREAK, and a key asked for after the last one, end the waiting
; program as the host PC does at the end of its input:
; - inside a DOS console call (01h, 06h with DL = FFh, 07h, 08h, 0Ah, 0Bh,
;   0Ch, 3Fh from handle 0) the call is finished as the feeder sees fit
;   (a CR for a wait, nothing for a poll), then "^C" and CR LF are shown
;   and int 23h runs. A poll counts only when it is the second empty one
;   in a row at the end.
; - the system's own int 23h handler, which DOSBox makes a bare IRET, is
;   the feeder's: it ends the program with exit code 255, as the host PC
;   does. Programs inherit it (it is set as the feeder's own at its end,
;   where DOS puts back the feeder's vectors), and a handler of a program
;   that hands the break on reaches it.
; - a program reading the BIOS itself gets the CTRL-BREAK key (0000h) with
;   the BIOS break flag set and int 1Bh called.
; - DOSBox's own command interpreter (the PSP that started the feeder) gets
;   ENTER, "EXIT" and ENTER instead (again and again), which ends the
;   DOSBox session: the first ENTER ends a line left unfinished.
;
; DOSBox echoes the key of function 01h on its screen only, where DOS
; writes it to standard output: with standard output redirected to a file
; the feeder writes the echo there, so that a transcript holds it as on DOS
; (an extended key's 00h and the scan code after it are not echoed).
; After an extended key's 00h, DOS gives the scan code from its own store
; at the next call, without asking for a key: that call is let through.
;
; DOSBox's console device reads its keys through the int 16h vector, so
; one int 16h hook serves programs and the command interpreter alike; the
; int 21h hook only marks its console calls and acts on a break when the
; call returns.

        cpu 386
        org 100h

bios_segment    equ 40h
kb_head         equ 1Ah
kb_tail         equ 1Ch
kb_start        equ 80h
kb_end          equ 82h
bios_break_flag equ 71h
key_enter       equ 1C0Dh
max_key_bytes   equ 32768       ; below the stack at the top of the segment

start:
        jmp     install

; ---- resident data ----------------------------------------------------------
old16           dd 0
old21           dd 0
shell_psp       dw 0
next_key        dw 0            ; byte offset into keys of the next keystroke
key_bytes       dw 0
epilogue_next   dw 0
in_console      db 0            ; inside a DOS console input call
break_pending   db 0            ; a break waits for the DOS call to return
polls_at_end    db 0            ; empty DOS polls in a row at the end of the keys
bios_polls      db 0            ; the same for BIOS peeks outside DOS
enter_given     db 0            ; the feeder ended a DOS call with ENTER
saved_page      db 0            ; the active page and its cursor then
saved_cursor    dw 0
epilogue        dw key_enter, 1245h, 2D58h, 1749h, 1454h, key_enter
epilogue_end:
caret_c         db '^C', 13, 10
caret_c_end:

; ---- buffer helpers (DS = CS, ES = 0040h) -----------------------------------

; ZF set when the BIOS keyboard buffer is empty.
buffer_empty:
        push    ax
        mov     ax, [es:kb_head]
        cmp     ax, [es:kb_tail]
        pop     ax
        ret

; Puts AX at the buffer's tail unless the buffer is full.
push_key:
        push    bx
        push    dx
        cli
        mov     bx, [es:kb_tail]
        mov     dx, bx
        add     dx, 2
        cmp     dx, [es:kb_end]
        jne     .no_wrap
        mov     dx, [es:kb_start]
.no_wrap:
        cmp     dx, [es:kb_head]
        je      .full
        mov     [es:bx], ax
        mov     [es:kb_tail], dx
.full:
        sti
        pop     dx
        pop     bx
        ret

; The BIOS's CTRL-BREAK: the buffer emptied, the break key in it, the break
; flag set, int 1Bh called.
bios_break:
        push    ax
        cli
        mov     ax, [es:kb_head]
        mov     [es:kb_tail], ax
        sti
        xor     ax, ax
        call    push_key
        or      byte [es:bios_break_flag], 80h
        int     1Bh
        pop     ax
        ret

; Takes the next keystroke for an empty buffer.
; Gives AL = 0: a key was placed (or the interpreter's epilogue);
;       AL = 1: CTRL-BREAK from the keys; AL = 2: no keys left.
take_key:
        push    bx
        mov     bx, [next_key]
        cmp     bx, [key_bytes]
        jae     .ended
        add     word [next_key], 2
        mov     ax, [keys + bx]
        test    ax, ax
        jz      .break_key
        call    push_key
        xor     al, al
        pop     bx
        ret
.break_key:
        mov     al, 1
        pop     bx
        ret
.ended:
        ; The command interpreter asking: its epilogue ends the session.
        push    ax
        mov     ah, 62h
        pushf
        call    far [old21]
        pop     ax
        cmp     bx, [shell_psp]
        jne     .none
        mov     bx, [epilogue_next]
        cmp     bx, epilogue_end - epilogue
        jb      .epilogue_key
        xor     bx, bx
        mov     [epilogue_next], bx
.epilogue_key:
        add     word [epilogue_next], 2
        mov     ax, [epilogue + bx]
        call    push_key
        xor     al, al
        pop     bx
        ret
.none:
        mov     al, 2
        pop     bx
        ret

; ---- int 23h ----------------------------------------------------------------
; The system's CTRL-BREAK handler: the program ends.
int23:
        mov     ax, 4CFFh
        int     21h

; ---- int 16h ----------------------------------------------------------------
int16:
        cmp     ah, 00h
        je      .read
        cmp     ah, 10h
        je      .read
        cmp     ah, 01h
        je      .peek
        cmp     ah, 11h
        je      .peek
        jmp     far [cs:old16]

.read:
        push    ds
        push    es
        push    ax
        push    cs
        pop     ds
        push    word bios_segment
        pop     es
        call    buffer_empty
        jnz     .read_chain
        call    take_key
        test    al, al
        jz      .read_chain
        cmp     byte [in_console], 0
        jne     .read_in_dos
        call    bios_break
        jmp     .read_chain
.read_in_dos:
        ; The DOS call is answered with ENTER and ended when it returns.
        ; DOSBox echoes that ENTER: the cursor is put back where it was, and
        ; a CR it wrote into redirected output is written over, so that
        ; "^C" follows the line as on DOS.
        mov     byte [break_pending], 1
        mov     byte [enter_given], 1
        push    bx
        movzx   bx, byte [es:62h]
        mov     [saved_page], bl
        shl     bx, 1
        mov     bx, [es:50h + bx]
        mov     [saved_cursor], bx
        pop     bx
        pop     ax
        pop     es
        pop     ds
        mov     ax, key_enter
        iret
.read_chain:
        mov     byte [bios_polls], 0
        pop     ax
        pop     es
        pop     ds
        jmp     far [cs:old16]

.peek:
        push    ds
        push    es
        push    ax
        push    cs
        pop     ds
        push    word bios_segment
        pop     es
        call    buffer_empty
        jnz     .peek_chain
        call    take_key
        cmp     al, 1
        jb      .peek_chain
        ja      .peek_nothing
        ; CTRL-BREAK from the keys.
        cmp     byte [in_console], 0
        jne     .peek_break_in_dos
        call    bios_break
        jmp     .peek_chain
.peek_break_in_dos:
        mov     byte [break_pending], 1
        jmp     .peek_chain
.peek_nothing:
        ; Polls inside DOS were counted when the call came in.
        cmp     byte [in_console], 0
        jne     .peek_chain
        inc     byte [bios_polls]
        cmp     byte [bios_polls], 2
        jb      .peek_chain
        mov     byte [bios_polls], 0
        call    bios_break
.peek_chain:
        pop     ax
        pop     es
        pop     ds
        jmp     far [cs:old16]

; ---- int 21h ----------------------------------------------------------------
; Kind of a console input call: 1 a wait, 2 a poll, 0 none.
console_kind:
        cmp     ah, 0Ch
        jne     .plain
        push    ax
        mov     ah, al
        call    .plain
        pop     ax
        ret
.plain:
        mov     al, 1
        cmp     ah, 01h
        je      .done
        cmp     ah, 07h
        je      .done
        cmp     ah, 08h
        je      .done
        cmp     ah, 0Ah
        je      .done
        cmp     ah, 3Fh
        jne     .not_read
        test    bx, bx
        jz      .done
.not_read:
        mov     al, 2
        cmp     ah, 0Bh
        je      .done
        cmp     ah, 06h
        jne     .none
        cmp     dl, 0FFh
        je      .done
.none:
        xor     al, al
.done:
        ret

int21:
        push    ax
        call    console_kind
        test    al, al
        jnz     .console
        pop     ax
        jmp     far [cs:old21]
.console:
        mov     [cs:call_kind], al
        mov     [cs:call_ah], ah
        mov     al, [cs:scan_waiting]
        mov     [cs:this_is_scan], al
        mov     byte [cs:scan_waiting], 0
        pop     ax
        ; DOS gives an extended key's scan code from its own store, without
        ; asking for a key: nothing to feed, and no end of the keys.
        cmp     byte [cs:this_is_scan], 0
        jne     .call_dos
        push    ax
        ; An empty buffer gets its key before DOS looks, so that the feeder
        ; sees the end of the keys here, where the program can be ended.
        push    ds
        push    es
        push    cs
        pop     ds
        push    word bios_segment
        pop     es
        call    buffer_empty
        jnz     .ask_dos
        call    take_key
        cmp     al, 1
        jb      .ask_dos
        je      .break_now
        cmp     byte [call_kind], 2
        je      .empty_poll
.break_now:
        pop     es
        pop     ds
        pop     ax
        jmp     .break
.empty_poll:
        inc     byte [polls_at_end]
        cmp     byte [polls_at_end], 2
        jae     .break_now
        jmp     .dos
.ask_dos:
        mov     byte [polls_at_end], 0
.dos:
        pop     es
        pop     ds
        pop     ax
.call_dos:
        mov     byte [cs:in_console], 1
        pushf
        call    far [cs:old21]
        mov     byte [cs:in_console], 0
        ; The caller gets the flags the call returned.
        pushf
        cmp     byte [cs:break_pending], 0
        jne     .break_after_call
        call    after_call
        popf
        retf    2
.break_after_call:
        popf
.break:
        mov     byte [cs:break_pending], 0
        mov     byte [cs:polls_at_end], 0
        pusha
        push    ds
        push    es
        push    cs
        pop     ds
        cmp     byte [enter_given], 0
        je      .shown_as_on_dos
        mov     byte [enter_given], 0
        mov     ah, 02h
        mov     bh, [saved_page]
        mov     dx, [saved_cursor]
        int     10h
        cmp     byte [call_ah], 0Ah
        jne     .shown_as_on_dos
        mov     ax, 4400h
        mov     bx, 1
        pushf
        call    far [old21]
        jc      .shown_as_on_dos
        test    dl, 80h
        jnz     .shown_as_on_dos
        mov     ax, 4201h
        mov     bx, 1
        mov     cx, 0FFFFh
        mov     dx, 0FFFFh
        pushf
        call    far [old21]
.shown_as_on_dos:
        mov     si, caret_c
.show:
        mov     dl, [si]
        mov     ah, 02h
        pushf
        call    far [old21]
        inc     si
        cmp     si, caret_c_end
        jb      .show
        pop     es
        pop     ds
        popa
        int     23h
        ; The program goes on: a line read comes back empty.
        cmp     byte [cs:call_ah], 0Ah
        jne     .resume
        push    bx
        mov     bx, dx
        mov     byte [bx + 1], 0
        mov     byte [bx + 2], 13
        pop     bx
.resume:
        mov     al, 3
        clc
        retf    2

call_kind       db 0
call_ah         db 0
echo_byte       db 0
scan_waiting    db 0            ; the last key read was 00h: DOS holds its scan code
this_is_scan    db 0            ; this call gives that scan code

; After a console call came back (AL its result, its flags above the return
; address): notes an extended key's 00h, echoes the key of 01h.
after_call:
        push    bp
        mov     bp, sp
        push    ds
        push    cs
        pop     ds
        cmp     byte [this_is_scan], 0
        jne     .done
        mov     ah, [call_ah]
        cmp     ah, 06h
        je      .poll
        cmp     ah, 01h
        je      .char
        cmp     ah, 07h
        je      .char
        cmp     ah, 08h
        jne     .done
.char:
        test    al, al
        jz      .extended
        cmp     byte [call_ah], 01h
        jne     .done
        call    echo_to_file
        jmp     .done
.poll:
        test    word [bp + 4], 40h      ; ZF: no key came
        jnz     .done
        test    al, al
        jnz     .done
.extended:
        mov     byte [scan_waiting], 1
.done:
        pop     ds
        pop     bp
        ret

; The echo of function 01h (AL) into standard output when that is a file.
echo_to_file:
        push    ax
        push    bx
        push    cx
        push    dx
        push    ds
        push    cs
        pop     ds
        mov     [echo_byte], al
        mov     ax, 4400h
        mov     bx, 1
        pushf
        call    far [old21]
        jc      .done
        test    dl, 80h
        jnz     .done
        mov     ah, 40h
        mov     bx, 1
        mov     cx, 1
        mov     dx, echo_byte
        pushf
        call    far [old21]
.done:
        pop     ds
        pop     dx
        pop     cx
        pop     bx
        pop     ax
        ret

; ---- installation ------------------------------------------------------------
; Stays resident with the rest: a few hundred bytes, and the keys after it
; need no move.
install:
        call    first_word              ; the file name
        jc      usage
        mov     ax, 3D00h
        int     21h
        jc      cannot_read
        mov     bx, ax
        mov     ah, 3Fh
        mov     cx, max_key_bytes
        mov     dx, keys
        int     21h
        jc      cannot_read
        and     ax, 0FFFEh
        mov     [key_bytes], ax
        mov     ah, 3Eh
        int     21h

        mov     ax, [16h]
        mov     [shell_psp], ax
        ; DOS sets int 23h from this PSP when the feeder ends.
        mov     word [0Eh], int23
        mov     [10h], cs
        mov     ax, 3516h
        int     21h
        mov     [old16], bx
        mov     [old16 + 2], es
        mov     ax, 3521h
        int     21h
        mov     [old21], bx
        mov     [old21 + 2], es
        push    cs
        pop     es
        mov     ax, 2516h
        mov     dx, int16
        int     21h
        mov     ax, 2521h
        mov     dx, int21
        int     21h

        ; Resident: everything up to the end of the keys.
        mov     dx, keys + 15
        add     dx, [key_bytes]
        shr     dx, 4
        mov     ax, 3100h
        int     21h

usage:
        mov     dx, usage_text
        jmp     fail
cannot_read:
        mov     dx, read_text
        jmp     fail

%include "program.inc"

usage_text      db 'usage: KEYFEED FILE', 13, 10, '$'
read_text       db 'KEYFEED: cannot read the keys', 13, 10, '$'

        align   2
keys:
