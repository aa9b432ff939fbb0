; A stand-in DOS game for the end-to-end tests: an MZ program that ends at
; once with the errorlevel STATUS, given when it is built:
;   nasm -f bin -DSTATUS=7 -o dosexit7.exe dosexit.asm
; Built with OPENLEVEL defined instead, it opens the level named in its
; command tail (" -dat NAME") and ends with 42 where DOS opened that file,
; else with 1. Built with WAIT defined, it never ends by itself: it waits
; for DOSBox to be ended from outside.
bits 16

header:
        db 'MZ'
        dw (fileend - header) % 512          ; bytes in the last 512-byte page
        dw (fileend - header + 511) / 512    ; pages in the file
        dw 0                                 ; relocation entries
        dw (start - header) / 16             ; header size in paragraphs
        dw 0x10                              ; paragraphs needed after the program: the stack
        dw 0xFFFF                            ; paragraphs wanted at most
        dw 0                                 ; SS, relative to the program
        dw 0x100                             ; SP
        dw 0                                 ; checksum, unused
        dw 0                                 ; IP
        dw 0                                 ; CS, relative to the program
        dw 0x1C                              ; where the (empty) relocation table is
        dw 0                                 ; overlay number
        times 32 - ($ - header) db 0

; DS holds the program segment prefix; its command tail is at 0x80: the
; length, then the bytes.
start:
%ifdef WAIT
        sti
waiting:
        hlt
        jmp waiting
%elifdef OPENLEVEL
        xor bh, bh
        mov bl, [0x80]
        mov byte [0x81 + bx], 0              ; the tail's end ends the name
        mov dx, 0x81 + 6                     ; past " -dat "
        mov ax, 0x3D00                       ; open for reading
        int 0x21
        jc failed
        mov ax, 0x4C2A                       ; exit with 42
        int 0x21
failed:
        mov ax, 0x4C01
        int 0x21
%else
        mov ax, 0x4C00 + STATUS
        int 0x21
%endif
fileend:
