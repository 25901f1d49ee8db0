; TICKS: prints the BIOS timer tick count (0040:006C, 18.2065 ticks a
; second of emulated time) in decimal and CR LF, for timing a program in
; DOSBox: at cycles=fixed N each emulated millisecond is N cycles, so the
; ticks between two TICKS give the cycles the program in between took.

        cpu 386
        org 100h

start:
        push    word 40h
        pop     es
        cli
        mov     eax, [es:6Ch]
        sti
        mov     ebx, 10
        mov     di, digits_end
.digit:
        xor     edx, edx
        div     ebx
        add     dl, '0'
        dec     di
        mov     [di], dl
        test    eax, eax
        jnz     .digit
        mov     dx, di
        mov     ah, 09h
        int     21h
        mov     ax, 4C00h
        int     21h

digits          times 10 db 0
digits_end      db 13, 10, '$'
