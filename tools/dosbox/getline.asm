; GETLINE FILE: reads one line with DOS buffered input (0Ah) and writes it,
; without its CR, to FILE. Run from keys left in the keyboard buffer, it
; shows what the command interpreter and the program after it were given.

        cpu 386
        org 100h

start:
        mov     si, 81h
.skip:
        lodsb
        cmp     al, ' '
        je      .skip
        cmp     al, 13
        je      usage
        lea     di, [si - 1]
.find_end:
        lodsb
        cmp     al, ' '
        je      .end
        cmp     al, 13
        jne     .find_end
.end:
        mov     byte [si - 1], 0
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

usage:
        mov     dx, usage_text
        jmp     fail
cannot_write:
        mov     dx, write_text
fail:
        mov     ah, 09h
        int     21h
        mov     ax, 4C01h
        int     21h

usage_text      db 'usage: GETLINE FILE', 13, 10, '$'
write_text      db 'GETLINE: cannot write the line', 13, 10, '$'
line            db 128, 0
                times 129 db 0
