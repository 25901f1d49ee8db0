; GETLINE [FILE]: reads one line with DOS buffered input (0Ah) and writes
; it, without its CR, to FILE (LINE.TXT in the current directory when none
; is named). Run by keys left in the keyboard buffer, it shows that the
; command interpreter read them.

        cpu 386
        org 100h

start:
        mov     si, 81h
.skip:
        lodsb
        cmp     al, ' '
        je      .skip
        mov     di, default_name
        cmp     al, 13
        je      .named
        lea     di, [si - 1]
.find_end:
        lodsb
        cmp     al, ' '
        je      .end
        cmp     al, 13
        jne     .find_end
.end:
        mov     byte [si - 1], 0
.named:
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
        mov     ah, 09h
        int     21h
        mov     ax, 4C01h
        int     21h

default_name    db 'LINE.TXT', 0
write_text      db 'GETLINE: cannot write the line', 13, 10, '$'
line            db 128, 0
                times 129 db 0
