; IPSAMPLE: where a DOS program spends its instructions in DOSBox, by
; sampling. `IPSAMPLE` stays resident and counts, about 10,000 times a
; second of emulated time, the instruction pointer of the code the timer
; interrupt stopped, in 32,768 16-bit counters (one per two bytes of
; offset; a counter stops at 65,535). `IPSAMPLE D` puts the timer and its
; vector back and writes the counters to C:\IPSAMPLE.BIN (65,536 bytes,
; little-endian). With cycles=fixed the samples fall every 1/10,000 s of
; emulated time, so their share of a program's code is its share of the
; cycles. Counters for other segments' code (DOS, the BIOS) land where
; their offsets fall; bench/dosbox_profile.sh maps the ones of the program.
; The interrupt vector 66h, free for programs, holds the counters' segment
; for the second call.

        cpu 386
        org 100h

start:
        mov     si, 81h
.blank: lodsb
        cmp     al, ' '
        je      .blank
        and     al, 0DFh
        cmp     al, 'D'
        je      dump
        jmp     install

old8            dd 0
counters        dw 0

; The timer interrupt: count the interrupted code's offset, acknowledge it.
sample:
        push    bp
        mov     bp, sp
        push    ax
        push    bx
        push    es
        mov     es, [cs:counters]
        mov     bx, [bp+2]
        and     bx, 0FFFEh
        inc     word [es:bx]
        jnz     .counted
        dec     word [es:bx]
.counted:
        mov     al, 20h
        out     20h, al
        pop     es
        pop     bx
        pop     ax
        pop     bp
        iret
resident_end:

install:
        ; Keep only this program (and a stack inside it), then take the
        ; counters' 4,096 paragraphs as a block of their own.
        mov     sp, stack_top
        mov     ah, 4Ah
        mov     bx, (stack_top - $$ + 100h + 15) / 16
        int     21h
        mov     ah, 48h
        mov     bx, 1000h
        int     21h
        jc      no_memory
        mov     [counters], ax
        mov     es, ax
        xor     di, di
        mov     cx, 8000h
        xor     ax, ax
        rep     stosw
        push    ds
        mov     ds, [counters]
        xor     dx, dx
        mov     ax, 2566h
        int     21h
        pop     ds
        mov     ax, 3508h
        int     21h
        mov     [old8], bx
        mov     [old8+2], es
        mov     dx, sample
        mov     ax, 2508h
        int     21h
        cli
        mov     al, 36h                 ; channel 0, rate generator
        out     43h, al
        mov     ax, 119                 ; 1,193,182 Hz / 119: about 10,027 a second
        out     40h, al
        mov     al, ah
        out     40h, al
        sti
        mov     dx, (resident_end - $$ + 100h + 15) / 16
        mov     ax, 3100h
        int     21h

no_memory:
        mov     dx, text_no_memory
        mov     ah, 09h
        int     21h
        mov     ax, 4C01h
        int     21h

dump:
        cli
        mov     al, 36h
        out     43h, al
        xor     al, al                  ; divisor 65,536: 18.2 a second again
        out     40h, al
        out     40h, al
        sti
        mov     ax, 3566h
        int     21h
        mov     [counters], es
        ; The timer vector points into the resident copy, whose old8 lies
        ; where this copy's does.
        mov     ax, 3508h
        int     21h
        push    ds
        lds     dx, [es:old8]
        mov     ax, 2508h
        int     21h
        pop     ds
        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, file_name
        int     21h
        jc      no_file
        mov     bx, ax
        push    ds
        mov     ds, [counters]
        xor     dx, dx
        mov     cx, 8000h
        mov     ah, 40h
        int     21h
        mov     dx, 8000h
        mov     cx, 8000h
        mov     ah, 40h
        int     21h
        pop     ds
        mov     ah, 3Eh
        int     21h
        mov     ax, 4C00h
        int     21h
no_file:
        mov     ax, 4C01h
        int     21h

text_no_memory  db 'IPSAMPLE: no memory for the counters', 13, 10, '$'
file_name       db 'C:\IPSAMPLE.BIN', 0

        align 2
        times 256 db 0
stack_top:
