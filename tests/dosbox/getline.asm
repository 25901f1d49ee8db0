; GETLINE [FILE]: reads one line with DOS buffered input (0Ah) and writes
; it, without its CR, to FILE (LINE.TXT in the current directory when none
; is named). Run by keys left in the keyboard buffer, it shows that the
; command interpreter read them.

        cpu 386
        org 100h

start:
        mov     dx, default_name
        call    first_word              ; DX kept when no name is given
        mov     di, dx
        mov     dx, line
        mov     ah, 0Ah
        int     21h
        mov     dx, di
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        jc      cannot_write
        mov     bx, ax
        movzx   cx, byte [line + 1]
        mov     dx, line + 2
        mov     ah, 40h
        int     21h
        jc      cannot_write
        mov     ah, 3Eh
        int     21h
        mov     ax, 4C00h
        int     21h

cannot_write:
        mov     dx, write_text
        jmp     fail

%include "program.inc"

default_name    db 'LINE.TXT', 0
write_text      db 'GETLINE: cannot write the line', 13, 10, '$'
line            db 128, 0
                times 129 db 0
