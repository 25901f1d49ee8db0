; PROBE ACTIONS: a small DOS program that the DOSBox harness tests run in
; place of the kit's programs. Each character of the command tail is one
; action, done in order:
;   p  prints "probe" and CR LF (09h)
;   k  reads a key without echo (08h) and prints it between brackets
;   e  reads a key with echo (01h)
;   l  reads a line (0Ah, 20 characters) and prints it between brackets
;   w  polls for a key (06h, DL = FFh) until one comes and prints it
;   b  reads a key from the BIOS (int 16h) and prints its word in hex
;   v  writes "VIDEO" in yellow on blue into row 3 of video memory
;   c  moves the cursor to row 10, column 20 (int 10h)
;   s  places the keys "GL", ENTER into the BIOS keyboard buffer
;   m  prints the size of its memory block in paragraphs (4 hex digits)
;   h  takes CTRL-BREAK itself: an int 23h handler that returns (IRET),
;      which lets the program go on
;   j  an int 23h handler that hands the break on to the one before it
;   0-9 exits with that digit times 28 (9 gives 252)
; Without an exit digit it exits with 0.

        cpu 386
        org 100h

start:
        mov     si, 81h
next:
        lodsb
        cmp     al, 13
        je      finish
        cmp     al, 'p'
        je      do_print
        cmp     al, 'k'
        je      do_key
        cmp     al, 'e'
        je      do_echo
        cmp     al, 'l'
        je      do_line
        cmp     al, 'w'
        je      do_poll
        cmp     al, 'b'
        je      do_bios
        cmp     al, 'v'
        je      do_video
        cmp     al, 'c'
        je      do_cursor
        cmp     al, 's'
        je      do_stuff
        cmp     al, 'm'
        je      do_memory
        cmp     al, 'h'
        je      do_handler
        cmp     al, 'j'
        je      do_chain
        cmp     al, '0'
        jb      next
        cmp     al, '9'
        ja      next
        sub     al, '0'
        mov     ah, 28
        mul     ah
        mov     ah, 4Ch
        int     21h
finish:
        mov     ax, 4C00h
        int     21h

do_print:
        mov     dx, probe_text
        mov     ah, 09h
        int     21h
        jmp     next

do_key:
        mov     ah, 08h
        int     21h
        call    bracketed
        jmp     next

do_echo:
        mov     ah, 01h
        int     21h
        jmp     next

do_line:
        mov     dx, line
        mov     ah, 0Ah
        int     21h
        mov     dl, '['
        call    put
        movzx   cx, byte [line + 1]
        mov     bx, line + 2
.char:
        jcxz    .done
        mov     dl, [bx]
        call    put
        inc     bx
        dec     cx
        jmp     .char
.done:
        mov     dl, ']'
        call    put
        call    new_line
        jmp     next

do_poll:
        mov     ah, 06h
        mov     dl, 0FFh
        int     21h
        jz      do_poll
        call    bracketed
        jmp     next

do_handler:
        mov     ax, 2523h
        mov     dx, break_handler
        int     21h
        jmp     next

break_handler:
        iret

do_chain:
        push    es
        mov     ax, 3523h
        int     21h
        mov     [previous23], bx
        mov     [previous23 + 2], es
        pop     es
        mov     ax, 2523h
        mov     dx, chaining_handler
        int     21h
        jmp     next

chaining_handler:
        jmp     far [cs:previous23]

previous23      dd 0

do_memory:
        push    es
        mov     ax, cs
        dec     ax
        mov     es, ax
        mov     ax, [es:3]
        pop     es
        jmp     print_hex

do_bios:
        xor     ah, ah
        int     16h
print_hex:
        mov     cx, 4
.digit:
        rol     ax, 4
        push    ax
        and     al, 0Fh
        add     al, '0'
        cmp     al, '9'
        jbe     .put
        add     al, 'A' - '9' - 1
.put:
        mov     dl, al
        call    put
        pop     ax
        loop    .digit
        call    new_line
        jmp     next

do_video:
        push    es
        push    word 0B800h
        pop     es
        mov     di, 2 * 160 + 2 * 4
        mov     bx, video_text
        mov     ah, 1Eh
.cell:
        mov     al, [bx]
        test    al, al
        jz      .done
        stosw
        inc     bx
        jmp     .cell
.done:
        pop     es
        jmp     next

do_cursor:
        mov     ah, 02h
        xor     bh, bh
        mov     dx, (9 << 8) | 19
        int     10h
        jmp     next

do_stuff:
        push    es
        push    word 40h
        pop     es
        cli
        mov     di, [es:1Ch]
        mov     bx, stuffed
.key:
        mov     ax, [bx]
        test    ax, ax
        jz      .done
        mov     [es:di], ax
        add     di, 2
        cmp     di, [es:82h]
        jne     .room
        mov     di, [es:80h]
.room:
        add     bx, 2
        jmp     .key
.done:
        mov     [es:1Ch], di
        sti
        pop     es
        jmp     next

; Prints AL between brackets and a new line.
bracketed:
        push    ax
        mov     dl, '['
        call    put
        pop     ax
        mov     dl, al
        call    put
        mov     dl, ']'
        call    put
        jmp     new_line

put:
        mov     ah, 02h
        int     21h
        ret

new_line:
        mov     dl, 13
        call    put
        mov     dl, 10
        jmp     put

probe_text      db 'probe', 13, 10, '$'
video_text      db 'VIDEO', 0
stuffed         dw 2247h, 264Ch, 1C0Dh, 0
line            db 21, 0
                times 22 db 0
