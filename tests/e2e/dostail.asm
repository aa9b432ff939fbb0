; A stand-in DOS game for the end-to-end tests: an MZ program that writes
; its command tail, as DOS gave it in the program segment prefix, to
; TAIL.OUT in the current directory and exits with status 0 (1 when the file
; cannot be made). Built with: nasm -f bin -o dostail.exe dostail.asm
bits 16

; The MZ header, 32 bytes (two paragraphs), no relocations.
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

; At the start DS and ES hold the program segment prefix; the tail is at
; offset 0x80: its length, then its bytes (then a carriage return, not counted).
start:
        push cs
        pop ds
        mov dx, name - start
        xor cx, cx                           ; plain attributes
        mov ah, 0x3C                         ; create the file
        int 0x21
        jc failed
        mov bx, ax                           ; its handle
        push es
        pop ds
        xor ch, ch
        mov cl, [0x80]
        mov dx, 0x81
        mov ah, 0x40                         ; write CX bytes from DS:DX
        int 0x21
        mov ah, 0x3E                         ; close
        int 0x21
        mov ax, 0x4C00                       ; exit with 0
        int 0x21
failed:
        mov ax, 0x4C01
        int 0x21

name:   db 'TAIL.OUT', 0
fileend:
