; HOLDMEM PARAGRAPHS: holds conventional memory so that the largest free
; block left is PARAGRAPHS (decimal) paragraphs, and stays resident with
; what it holds. The next program's environment comes out of what is left.

        cpu 386
        org 100h

start:
        ; A stack inside what stays resident: the block shrinks below.
        mov     sp, stack_top
        xor     bp, bp
        ; The number: decimal digits after blanks.
        mov     si, 81h
        call    skip_blanks
        xor     bx, bx
        mov     cx, 10
.digit:
        sub     al, '0'
        jb      .number_done
        cmp     al, 9
        ja      usage
        movzx   di, al
        mov     ax, bx
        mul     cx
        jc      usage
        add     ax, di
        jc      usage
        mov     bx, ax
        inc     bp
        lodsb
        jmp     .digit
.number_done:
        test    bp, bp
        jz      usage
        mov     [wanted], bx

        ; This program's block shrinks to its code, environment freed, so
        ; that the held block and the free rest are what is left.
        mov     es, [2Ch]
        mov     ah, 49h
        int     21h
        mov     word [2Ch], 0
        push    cs
        pop     es
        mov     bx, resident_paragraphs
        mov     ah, 4Ah
        int     21h
        jc      no_memory

        mov     bx, 0FFFFh
        mov     ah, 48h
        int     21h
        ; BX: the largest free block. Hold all of it but the paragraphs
        ; asked for, plus one for the arena header that splitting it adds.
        mov     ax, [wanted]
        cmp     bx, ax
        jbe     .resident
        sub     bx, ax
        dec     bx
        jz      .resident
        mov     ah, 48h
        int     21h
        jc      no_memory
.resident:
        mov     dx, resident_paragraphs
        mov     ax, 3100h
        int     21h

usage:
        mov     dx, usage_text
        jmp     fail
no_memory:
        mov     dx, memory_text
        jmp     fail

%include "program.inc"

usage_text      db 'usage: HOLDMEM PARAGRAPHS', 13, 10, '$'
memory_text     db 'HOLDMEM: cannot arrange the memory', 13, 10, '$'
wanted          dw 0
        align   2
                times 128 db 0
stack_top:
program_end:
resident_paragraphs equ (program_end - start + 100h + 15) / 16
