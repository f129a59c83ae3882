// A partition boot sector for the boot tests of the master boot record code.
// It reports on COM1 what the boot code handed over (the drive in DL and the
// start LBA of the entry at DS:SI) and the name the image maker wrote into
// it, then ends the emulator through its debug-exit port.
        .code16
        .text
        .globl  _start

        .set    COM1, 0x3f8
        .set    DEBUG_EXIT, 0xf4

_start:
        jmp     start
        nop
// Eight characters the image maker replaces to tell the partitions apart.
name:   .ascii  "--------"
start:
        cli
        mov     %dx, %bp                // keep DL before anything else runs
        mov     8(%si), %ecx            // the entry's start LBA, through DS
        xor     %ax, %ax
        mov     %ax, %ss
        mov     $0x7c00, %sp
        mov     %ax, %ds
        cld
        mov     $0x7c00 + text_stub, %si
        call    puts
        mov     $0x7c00 + name, %si
        mov     $8, %di
1:      lodsb
        call    putc
        dec     %di
        jnz     1b
        mov     $0x7c00 + text_dl, %si
        call    puts
        mov     %bp, %ax
        mov     $2, %di
        shl     $24, %eax
        call    hex
        mov     $0x7c00 + text_lba, %si
        call    puts
        mov     %ecx, %eax
        mov     $8, %di
        call    hex
        mov     $0x7c00 + text_end, %si
        call    puts
        mov     $0x10, %al
        out     %al, $DEBUG_EXIT
halt:
        hlt
        jmp     halt

// Prints the top DI hex digits of EAX.
hex:
        rol     $4, %eax
        push    %ax
        and     $0x0f, %al
        add     $'0', %al
        cmp     $'9', %al
        jbe     2f
        add     $'A' - '9' - 1, %al
2:      call    putc
        pop     %ax
        dec     %di
        jnz     hex
        ret

puts:
        lodsb
        test    %al, %al
        jz      1f
        call    putc
        jmp     puts
1:      ret

// Writes AL to COM1 once its transmitter is free.
putc:
        push    %dx
        push    %ax
        mov     $COM1 + 5, %dx
1:      in      %dx, %al
        test    $0x20, %al
        jz      1b
        pop     %ax
        mov     $COM1, %dx
        out     %al, %dx
        pop     %dx
        ret

text_stub:      .asciz "\r\nSTUB "
text_dl:        .asciz " DL="
text_lba:       .asciz " LBA="
text_end:       .asciz " END\r\n"

        .org    510
        .byte   0x55, 0xaa
