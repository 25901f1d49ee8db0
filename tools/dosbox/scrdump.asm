; SCRDUMP FILE: writes a picture of the PC for `tallyset dosbox`, which
; turns it into the screen dump text of the host PC.
;
; FILE (all numbers little-endian):
;   "TSD1"
;   rows, columns                    (bytes; rows from 0040:0084, 25 when
;                                     the BIOS keeps no count there)
;   cursor row, cursor column        (bytes, 0-based, the active page's)
;   current drive                    (byte, 0 = A:)
;   keys waiting                     (byte N), then N words from the
;                                     BIOS keyboard buffer, head to tail
;   current directory                (64 bytes, NUL-terminated, no
;                                     leading backslash)
;   the active page's cells          (rows * columns words, character low,
;                                     attribute high, from B800h, or B000h
;                                     when the CRT controller is at 3B4h)
; Nothing is read from the keyboard: the keys are left where they are.

        cpu 386
        org 100h

bios_segment    equ 40h

start:
        call    first_word              ; the file name
        jc      usage
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        jc      cannot_write
        mov     [handle], ax

        push    word bios_segment
        pop     es
        mov     al, [es:84h]
        inc     al
        cmp     al, 1
        ja      .rows
        mov     al, 25
.rows:
        mov     [rows], al
        mov     al, [es:4Ah]
        mov     [columns], al
        movzx   bx, byte [es:62h]
        shl     bx, 1
        mov     ax, [es:50h + bx]
        mov     [cursor_row], ah
        mov     [cursor_column], al
        mov     ah, 19h
        int     21h
        mov     [drive], al

        ; The keyboard buffer, read with interrupts off as the BIOS writes it.
        mov     di, keys
        xor     cx, cx
        cli
        mov     bx, [es:1Ah]
.key:
        cmp     bx, [es:1Ch]
        je      .keys_done
        mov     ax, [es:bx]
        mov     [di], ax
        add     di, 2
        inc     cx
        add     bx, 2
        cmp     bx, [es:82h]
        jne     .key
        mov     bx, [es:80h]
        jmp     .key
.keys_done:
        sti
        mov     [key_count], cl

        mov     ah, 47h
        xor     dl, dl
        mov     si, directory
        int     21h

        ; The header, the keys, the directory: one block up to the cells.
        mov     ah, 40h
        mov     bx, [handle]
        mov     cx, di
        sub     cx, header
        mov     dx, header
        push    cx
        int     21h
        pop     cx
        jc      cannot_write
        cmp     ax, cx
        jne     cannot_write
        mov     ah, 40h
        mov     cx, 64
        mov     dx, directory
        int     21h
        jc      cannot_write

        movzx   ax, byte [rows]
        movzx   cx, byte [columns]
        mul     cx
        shl     ax, 1
        mov     cx, ax
        mov     dx, 0B800h
        cmp     word [es:63h], 3B4h
        jne     .colour
        mov     dx, 0B000h
.colour:
        mov     si, [es:4Eh]
        mov     bx, [handle]
        push    ds
        mov     ds, dx
        mov     dx, si
        mov     ah, 40h
        int     21h
        pop     ds
        jc      cannot_write
        mov     ah, 3Eh
        int     21h
        jc      cannot_write
        mov     ax, 4C00h
        int     21h

usage:
        mov     dx, usage_text
        jmp     fail
cannot_write:
        mov     dx, write_text
        jmp     fail

%include "program.inc"

usage_text      db 'usage: SCRDUMP FILE', 13, 10, '$'
write_text      db 'SCRDUMP: cannot write the picture', 13, 10, '$'

handle          dw 0
header          db 'TSD1'
rows            db 0
columns         db 0
cursor_row      db 0
cursor_column   db 0
drive           db 0
key_count       db 0
keys            times 16 dw 0
directory       times 64 db 0
