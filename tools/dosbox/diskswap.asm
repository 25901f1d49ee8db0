; DISKSWAP FOLDER SET...: the disk changer of `tallyset dosbox`, resident.
;
; FOLDER is where the images are ("Y:\"); each SET is a drive letter and
; its number of disks ("A3"): disk N of drive A: is FOLDER "A" N ".IMG"
; (Y:\A1.IMG ... Y:\A3.IMG), disk 1 is in the drive when DISKSWAP starts.
;
; DOSBox 0.74 changes CD-ROM images on CTRL-F4, but mounts one floppy image
; per drive letter. Here CTRL-F4 (6100h) is taken out of the keys a
; program reads, and puts the next disk of every set into its drive, the
; last one followed by the first again: the drive is unmounted and the
; next image mounted in its place by DOSBox's own MOUNT -u and IMGMOUNT,
; run with function 4B00h from inside the keyboard call. A program never
; sees the key; its read goes on to the key after it.
;
; The changer hooks int 16h after the key feeder, so that it sees every
; key the BIOS gives, typed in DOSBox's window or placed by the feeder,
; and DOSBox's console device reads its keys through int 16h too. Inside
; the keyboard call:
; - MOUNT and IMGMOUNT run as children of the changer's own PSP, made the
;   current one for the while, so the program's PSP, handles and stack
;   field are not touched; their messages go to FOLDER "DISKSWAP.LOG",
;   which the changer's handles 1 and 2 are;
; - they run in a block the changer holds for them and frees for the while:
;   a program commonly holds all the memory there is;
; - the current drive (MOUNT -u of the current drive makes Z: current) and
;   the program's DTA are put back afterwards; the drive changed starts in
;   its root directory, as a new disk does;
; - a drive on which the program, or one it was started from, has a file
;   open keeps its disk (files_open says why);
; - that, and a drive that has no disk after the change, are noted in the
;   log in a line starting "DISKSWAP: ", which `tallyset dosbox` reports.

        cpu 386
        org 100h

max_sets        equ 24
max_disks       equ 99
; MOUNT and IMGMOUNT are stubs of DOSBox's own code: a PSP, a copy of the
; environment and a few bytes of program.
reserve_paragraphs equ 256
ctrl_f4         equ 6100h

start:
        jmp     install

; ---- resident data ----------------------------------------------------------
old16           dd 0
busy            db 0            ; a change is running: keys go straight on
set_count       db 0
folder_length   dw 0
folder          times 64 db 0
; Per set: drive letter, number of disks, disk in the drive (1-based).
disk_sets       times max_sets * 3 db 0

reserve         dw 0            ; the block held for MOUNT and IMGMOUNT
program_psp     dw 0
program_dta     dd 0
program_drive   db 0

mount_program   db 'Z:\MOUNT.COM', 0
imgmount_program db 'Z:\IMGMOUNT.COM', 0
; Function 4B00h's parameter block: the changer's environment, the tail,
; the two FCBs of the changer's PSP.
exec_block      dw 0
                dw tail, 0
                dw 5Ch, 0
                dw 6Ch, 0
tail            times 128 db 0
max_chain       equ 32              ; PSPs followed up to the first one
open_drive      db 0
chain_psp       dw 0
chain_stack     dd 0
open_found      db 0
open_text       db 'DISKSWAP: files are open on drive '
open_letter     db 'A:, its disk stays in', 13, 10
open_text_end:
no_disk_text    db 'DISKSWAP: no disk in drive '
no_disk_letter  db 'A: after the change to '
no_disk_text_end:

; ---- int 16h ----------------------------------------------------------------
int16:
        cmp     byte [cs:busy], 0
        jne     .chain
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
        push    bx
        mov     bh, ah
.read_again:
        mov     ah, bh
        pushf
        call    far [cs:old16]
        cmp     ax, ctrl_f4
        jne     .read_done
        call    change_disks
        jmp     .read_again
.read_done:
        pop     bx
        iret

.peek:
        push    bx
        mov     bh, ah
.peek_again:
        mov     ah, bh
        pushf
        call    far [cs:old16]
        jz      .peek_done
        cmp     ax, ctrl_f4
        jne     .peek_done
        ; The key is taken out of the buffer by the matching read.
        mov     ah, bh
        and     ah, 10h
        pushf
        call    far [cs:old16]
        call    change_disks
        jmp     .peek_again
.peek_done:
        ; The caller gets the flags of the peek (ZF: no key), with
        ; interrupts on as the BIOS leaves them.
        pop     bx
        sti
        retf    2

; ---- the change -------------------------------------------------------------
change_disks:
        pusha
        push    ds
        push    es
        push    cs
        pop     ds
        mov     byte [busy], 1
        ; The changer's PSP first, so that no call of its own lands in
        ; the program's PSP (see files_open).
        mov     ah, 62h
        int     21h
        mov     [program_psp], bx
        mov     ah, 50h
        mov     bx, cs
        int     21h
        mov     ah, 2Fh
        int     21h
        mov     [program_dta], bx
        mov     [program_dta + 2], es
        mov     ah, 19h
        int     21h
        mov     [program_drive], al
        mov     ax, [reserve]
        test    ax, ax
        jz      .reserve_free
        mov     es, ax
        mov     ah, 49h
        int     21h
        mov     word [reserve], 0
.reserve_free:
        push    cs
        pop     es

        xor     si, si
.next_set:
        movzx   ax, byte [set_count]
        imul    ax, 3
        cmp     si, ax
        jae     .all_changed
        push    si
        call    files_open
        pop     si
        jc      .stays
        mov     al, [disk_sets + si + 2]
        inc     al
        cmp     al, [disk_sets + si + 1]
        jbe     .numbered
        mov     al, 1
.numbered:
        mov     [disk_sets + si + 2], al
        push    si
        call    unmount_tail
        mov     dx, mount_program
        call    run_program
        pop     si
        push    si
        call    imgmount_tail
        mov     dx, imgmount_program
        call    run_program
        pop     si
        push    si
        call    check_disk
        pop     si
.stays:
        add     si, 3
        jmp     .next_set

.all_changed:
        ; The block held again, by the changer (its PSP is current again).
        mov     ah, 50h
        mov     bx, cs
        int     21h
        mov     bx, reserve_paragraphs
        mov     ah, 48h
        int     21h
        jc      .no_reserve
        mov     [reserve], ax
.no_reserve:
        mov     ah, 0Eh
        mov     dl, [program_drive]
        int     21h
        push    ds
        mov     ah, 1Ah
        lds     dx, [program_dta]
        int     21h
        pop     ds
        mov     ah, 50h
        mov     bx, [program_psp]
        int     21h
        mov     byte [busy], 0
        pop     es
        pop     ds
        popa
        ret

; CF set, and a line in the log, when a file on the drive of the set at SI
; is open through a handle of the program or of one it was started from:
; DOSBox drops a drive's files with the drive, and reading one afterwards
; brings DOSBox down. Function 4400h tells the drive of a handle's file
; for the current PSP, which each PSP of the chain is made for the while.
; DOSBox keeps the caller's SS:SP in the current PSP at every call (as DOS
; does), where the parent's stack is found again when a child ends: each
; PSP's field is put back afterwards.
files_open:
        mov     al, [disk_sets + si]
        sub     al, 'A'
        mov     [open_drive], al
        mov     byte [open_found], 0
        mov     bx, [program_psp]
        mov     cx, max_chain
.psp:
        push    cx
        mov     [chain_psp], bx
        mov     es, bx
        mov     eax, [es:2Eh]
        mov     [chain_stack], eax
        mov     ah, 50h
        int     21h
        mov     es, [chain_psp]
        mov     cx, [es:32h]            ; handles of the PSP
        les     di, [es:34h]            ; their table
        xor     bx, bx
.handle:
        cmp     bx, cx
        jae     .psp_done
        cmp     byte [es:di + bx], 0FFh
        je      .next_handle
        mov     ax, 4400h
        int     21h
        jc      .next_handle
        test    dl, 80h                 ; a device
        jnz     .next_handle
        and     dl, 1Fh
        cmp     dl, [open_drive]
        jne     .next_handle
        mov     byte [open_found], 1
        jmp     .psp_done
.next_handle:
        inc     bx
        jmp     .handle
.psp_done:
        mov     ah, 50h
        mov     bx, cs
        int     21h
        mov     es, [chain_psp]
        mov     eax, [chain_stack]
        mov     [es:2Eh], eax
        pop     cx
        cmp     byte [open_found], 0
        jne     .open
        mov     bx, [es:16h]            ; the parent
        cmp     bx, [chain_psp]
        je      .none
        test    bx, bx
        jz      .none
        loop    .psp
.none:
        clc
        ret
.open:
        mov     al, [disk_sets + si]
        mov     [open_letter], al
        mov     dx, open_text
        mov     cx, open_text_end - open_text
        mov     bx, 1
        mov     ah, 40h
        int     21h
        stc
        ret

; Runs the program at DS:DX with the tail. Function 4B00h keeps no
; register but SS:SP (saved in the current PSP, the changer's).
run_program:
        push    ds
        push    cs
        pop     es
        mov     [exec_block + 4], cs
        mov     [exec_block + 8], cs
        mov     [exec_block + 12], cs
        mov     bx, exec_block
        mov     ax, 4B00h
        int     21h
        pop     ds
        push    ds
        pop     es
        jnc     .ran
        ; The program and DOS's error code (hex) into the log.
        mov     si, dx
        mov     di, tail
        push    ax
        mov     eax, 'DISK'
        stosd
        mov     eax, 'SWAP'
        stosd
        mov     eax, ': ca'
        stosd
        mov     eax, 'nnot'
        stosd
        mov     eax, ' run'
        stosd
        mov     al, ' '
        stosb
.name:
        lodsb
        test    al, al
        jz      .named
        stosb
        jmp     .name
.named:
        mov     eax, ', er'
        stosd
        mov     eax, 'ror '
        stosd
        pop     ax
        call    hex_byte
        call    log_line
.ran:
        ret

; The text from tail up to DI, CR LF after it, into the log.
log_line:
        mov     word [di], 0A0Dh
        add     di, 2
        mov     cx, di
        sub     cx, tail
        mov     dx, tail
        mov     bx, 1
        mov     ah, 40h
        int     21h
        ret

; AL as two hex digits at DI.
hex_byte:
        push    ax
        shr     al, 4
        call    .digit
        pop     ax
        and     al, 0Fh
.digit:
        and     al, 0Fh
        add     al, '0'
        cmp     al, '9'
        jbe     .put
        add     al, 'A' - '9' - 1
.put:
        stosb
        ret

; Tail " -u X" for the set at SI.
unmount_tail:
        push    cs
        pop     es
        mov     di, tail + 1
        mov     eax, ' -u '
        mov     [di], eax
        add     di, 4
        mov     al, [disk_sets + si]
        stosb
        jmp     end_tail

; Tail " X FOLDER Xn.IMG -t floppy" for the set at SI.
imgmount_tail:
        push    cs
        pop     es
        push    si
        mov     di, tail + 1
        mov     al, ' '
        stosb
        mov     al, [disk_sets + si]
        stosb
        mov     al, ' '
        stosb
        call    image_name
        mov     si, floppy_option
.option:
        lodsb
        test    al, al
        jz      .done
        stosb
        jmp     .option
.done:
        pop     si
        jmp     end_tail

floppy_option   db ' -t floppy', 0

; FOLDER, the letter, the disk number and ".IMG" at DI, for the set at SI.
image_name:
        push    si
        push    es
        push    ds
        pop     es
        mov     cx, [folder_length]
        push    si
        mov     si, folder
        rep movsb
        pop     si
        mov     al, [disk_sets + si]
        stosb
        movzx   ax, byte [disk_sets + si + 2]
        mov     bl, 10
        div     bl
        test    al, al
        jz      .units
        add     al, '0'
        stosb
.units:
        mov     al, ah
        add     al, '0'
        stosb
        mov     eax, '.IMG'
        stosd
        pop     es
        pop     si
        ret

; The tail's length byte and CR, DI past its last character.
end_tail:
        mov     byte [di], 13
        mov     ax, di
        sub     ax, tail + 1
        mov     [tail], al
        ret

; A drive without a disk after the change is noted in the log.
check_disk:
        push    cs
        pop     es
        mov     dl, [disk_sets + si]
        sub     dl, 'A' - 1
        mov     ah, 36h
        int     21h
        cmp     ax, 0FFFFh
        jne     .fine
        mov     al, [disk_sets + si]
        mov     [no_disk_letter], al
        mov     dx, no_disk_text
        mov     cx, no_disk_text_end - no_disk_text
        mov     bx, 1
        mov     ah, 40h
        int     21h
        mov     di, tail
        call    image_name
        call    log_line
.fine:
        ret

; ---- installation ------------------------------------------------------------
install:
        mov     si, 81h
        call    skip_blanks
        cmp     al, 13
        je      usage
        ; FOLDER, up to the next blank.
        mov     di, folder
.folder:
        stosb
        lodsb
        cmp     al, ' '
        je      .folder_done
        cmp     al, 13
        je      .folder_done
        cmp     di, folder + 60
        jb      .folder
        jmp     usage
.folder_done:
        dec     si
        mov     ax, di
        sub     ax, folder
        mov     [folder_length], ax
        ; The sets: a letter, then the number of disks.
        mov     di, disk_sets
.set:
        call    skip_blanks
        cmp     al, 13
        je      .sets_done
        and     al, 0DFh
        cmp     al, 'A'
        jb      usage
        cmp     al, 'Y'
        ja      usage
        cmp     byte [set_count], max_sets
        jae     usage
        mov     [di], al
        xor     bx, bx
.digit:
        lodsb
        sub     al, '0'
        jb      .number_done
        cmp     al, 9
        ja      usage
        imul    bx, 10
        movzx   ax, al
        add     bx, ax
        cmp     bx, max_disks
        ja      usage
        jmp     .digit
.number_done:
        dec     si
        cmp     bx, 2
        jb      usage
        mov     [di + 1], bl
        mov     byte [di + 2], 1
        add     di, 3
        inc     byte [set_count]
        jmp     .set
.sets_done:
        cmp     byte [set_count], 0
        je      usage

        ; Handles 1 and 2 are the log, for the messages of MOUNT and IMGMOUNT.
        mov     si, log_name
        mov     di, folder
        add     di, [folder_length]
.log_name:
        lodsb
        stosb
        test    al, al
        jnz     .log_name
        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, folder
        int     21h
        jc      cannot_log
        mov     bx, ax
        mov     cx, 1
        mov     ah, 46h
        int     21h
        jc      cannot_log
        mov     cx, 2
        mov     ah, 46h
        int     21h
        jc      cannot_log
        mov     ah, 3Eh
        int     21h
        mov     di, folder
        add     di, [folder_length]
        mov     byte [di], 0

        ; The block for MOUNT and IMGMOUNT, right behind the changer: its own
        ; block shrunk to what stays resident first.
        push    cs
        pop     es
        mov     bx, install + 15
        shr     bx, 4
        mov     ah, 4Ah
        int     21h
        jc      no_memory
        mov     bx, reserve_paragraphs
        mov     ah, 48h
        int     21h
        jc      no_memory
        mov     [reserve], ax

        mov     ax, 3516h
        int     21h
        mov     [old16], bx
        mov     [old16 + 2], es
        mov     ax, 2516h
        mov     dx, int16
        int     21h
        ; Resident: everything up to here.
        mov     dx, install + 15
        shr     dx, 4
        mov     ax, 3100h
        int     21h

usage:
        mov     dx, usage_text
        jmp     fail
cannot_log:
        mov     dx, log_text
        jmp     fail
no_memory:
        mov     dx, memory_text
        jmp     fail

%include "program.inc"

log_name        db 'DISKSWAP.LOG', 0
usage_text      db 'usage: DISKSWAP FOLDER DRIVE-AND-DISKS...  (DISKSWAP Y:\ A3)', 13, 10, '$'
log_text        db 'DISKSWAP: cannot write the log', 13, 10, '$'
memory_text     db 'DISKSWAP: not enough memory', 13, 10, '$'
