; CTRLBRK: the CTRL-BREAK check of DOS, for the DOSBox of `tallyset web`'s
; page, whose DOS has none: a break typed during a console input call
; (functions 01h, 06h with DL = FFh, 07h, 08h, 0Ah, 0Bh, 0Ch, 3Fh from
; handle 0) shows "^C" and runs the program's int 23h handler; the system's
; handler ends the program (exit code 255), as DOS's does. A handler that
; returns has the call made again, as on DOS.
;
; The break key is CTRL-C (character 03h, scan code 2Eh): the browser does
; not hand CTRL-BREAK to the emulator, so the page sends CTRL-C for it (its
; button, and the PAUSE/BREAK key with CTRL).
;
; DOSBox's console device reads keys through the int 16h vector, so the
; int 16h hook sees every key a console call takes. During such a call the
; break key, read or looked at, becomes ENTER (a waiting call ends, whatever
; it waited for) and the break is acted on when the call returns. Outside
; console calls the key is left alone: a program that reads the BIOS itself
; gets CTRL-C as a key.
;
; Stays resident (a few hundred bytes). Started once, before INSTALL.

        cpu 386
        org 100h

bios_segment    equ 40h
kb_head         equ 1Ah
key_break       equ 2E03h
key_enter       equ 1C0Dh
psp_int23       equ 0Eh         ; the int 23h vector DOS restores from a PSP

start:
        jmp     install

old16           dd 0
old21           dd 0
in_console      db 0
break_pending   db 0
call_ax         dw 0
saved_cursor    dw 0            ; where the break key was taken: "^C" goes there
saved_page      db 0
caret_c         db '^C', 13, 10
caret_c_end:

; ---- int 16h ----------------------------------------------------------------
int16:
        cmp     byte [cs:in_console], 0
        je      .chain
        cmp     ah, 00h
        je      .read
        cmp     ah, 10h
        je      .read
        cmp     ah, 01h
        je      .peek
        cmp     ah, 11h
        je      .peek
.chain:
        jmp     far [cs:old16]

.read:
        pushf
        call    far [cs:old16]
        cmp     ax, key_break
        jne     .read_done
        call    take_break
        mov     ax, key_enter
.read_done:
        iret

.peek:
        pushf
        call    far [cs:old16]
        jz      .peek_done              ; no key: ZF set, as the BIOS gave it
        cmp     ax, key_break
        jne     .peek_done              ; a key: ZF clear
        ; The break key waits at the head of the buffer: it becomes ENTER
        ; there, for the read that follows.
        push    bx
        push    ds
        push    word bios_segment
        pop     ds
        mov     bx, [kb_head]
        mov     word [bx], key_enter
        pop     ds
        pop     bx
        call    take_break
        mov     ax, key_enter
        cmp     ax, 0                   ; ZF clear: a key is there
.peek_done:
        retf    2

; The break is noted with the cursor where it stands: the ENTER that ends
; the call moves it, and DOS shows "^C" where the break was typed.
take_break:
        push    ax
        push    bx
        push    cx
        push    dx
        push    ds
        push    word bios_segment
        pop     ds
        mov     bh, [62h]               ; the active display page
        pop     ds
        mov     ah, 03h
        int     10h
        mov     [cs:saved_page], bh
        mov     [cs:saved_cursor], dx
        mov     byte [cs:break_pending], 1
        pop     dx
        pop     cx
        pop     bx
        pop     ax
        ret

; ---- int 21h ----------------------------------------------------------------
; CF set for a console input call (AX, BX, DL as the caller gave them).
console_input:
        push    ax
        cmp     ah, 0Ch
        jne     .plain
        mov     ah, al                  ; 0Ch: the call it makes after flushing
.plain:
        cmp     ah, 01h
        je      .yes
        cmp     ah, 07h
        je      .yes
        cmp     ah, 08h
        je      .yes
        cmp     ah, 0Ah
        je      .yes
        cmp     ah, 0Bh
        je      .yes
        cmp     ah, 06h
        jne     .not_direct
        cmp     dl, 0FFh
        je      .yes
.not_direct:
        cmp     ah, 3Fh
        jne     .no
        test    bx, bx
        jz      .yes
.no:
        pop     ax
        clc
        ret
.yes:
        pop     ax
        stc
        ret

int21:
        call    console_input
        jc      .console
        jmp     far [cs:old21]
.console:
        mov     [cs:call_ax], ax
.again:
        mov     byte [cs:in_console], 1
        pushf
        call    far [cs:old21]
        mov     byte [cs:in_console], 0
        pushf                           ; the flags the call gave, for the caller
        cmp     byte [cs:break_pending], 0
        jne     .break
        popf
        retf    2
.break:
        popf
        mov     byte [cs:break_pending], 0
        push    ax
        push    bx
        push    dx
        push    si
        mov     ah, 02h
        mov     bh, [cs:saved_page]
        mov     dx, [cs:saved_cursor]
        int     10h
        mov     si, caret_c
.show:
        mov     dl, [cs:si]
        mov     ah, 02h
        pushf
        call    far [cs:old21]
        inc     si
        cmp     si, caret_c_end
        jb      .show
        pop     si
        pop     dx
        pop     bx
        pop     ax
        int     23h
        ; The program's handler returned: the call is made again.
        mov     ax, [cs:call_ax]
        jmp     .again

; ---- the system's int 23h handler ---------------------------------------------
system_break:
        mov     ax, 4CFFh
        int     21h

; ---- installation -------------------------------------------------------------
install:
        mov     ax, 3516h
        int     21h
        mov     [old16], bx
        mov     [old16 + 2], es
        mov     ax, 3521h
        int     21h
        mov     [old21], bx
        mov     [old21 + 2], es
        mov     ax, 2516h
        mov     dx, int16
        int     21h
        mov     ax, 2521h
        mov     dx, int21
        int     21h
        ; DOS sets int 23h from this PSP when the program stays resident, so
        ; the handler goes there; programs started later inherit it.
        mov     word [psp_int23], system_break
        mov     [psp_int23 + 2], cs
        mov     dx, (install - start + 100h + 15) / 16
        mov     ax, 3100h
        int     21h
