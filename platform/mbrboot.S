// The program's master boot record code: 440 bytes of 16-bit real-mode code
// that the BIOS loads at 0000:7C00 with the boot drive in DL. It finds the
// active primary partition, loads that partition's first sector at 0000:7C00
// (by LBA through the BIOS extensions when they exist, else by the entry's
// CHS address) and jumps to it with DL = the drive and DS:SI = the entry.
//
// Every address below is an offset from the start of the sector: the code
// runs with its segment base at the sector's start (first 07C0:0000, then the
// copy at 07A0:0000), so it is assembled at origin 0 and never needs a
// relocation. The build pads the output to exactly 440 bytes and refuses
// anything longer; the disk signature and the table stay the disk's own.

        .code16
        .text
        .globl  _start

        .set    LOAD_SEG, 0x07c0          // 0000:7C00, where partition sectors land
        .set    COPY_SEG, 0x07a0          // 0000:7A00, where this code runs
        .set    TABLE, 446                // first of the four 16-byte entries
        .set    FORCE_CHS, 436            // non-zero: never use the LBA read
        .set    ACTIVE, 0x80

_start:
        // Some BIOSes enter at 07C0:0000 instead of 0000:7C00: settle CS so
        // that the offsets hold whichever way we came in.
        ljmp    $LOAD_SEG, $settled
settled:
        cli
        mov     %cs, %ax
        mov     %ax, %ss
        mov     $0xfffc, %sp
        mov     %ax, %ds
        sti
        cld
        // 0000:7C00 is needed as the load buffer for the partition's sector,
        // so the code moves 512 bytes down and goes on from the copy.
        mov     $COPY_SEG, %ax
        mov     %ax, %es
        xor     %si, %si
        xor     %di, %di
        mov     $256, %cx
        rep movsw
        ljmp    $COPY_SEG, $moved
moved:
        push    %cs
        pop     %ds
        mov     %dl, drive

        // A held Shift key asks for the CHS read, for BIOSes whose
        // extended read is broken.
        mov     $0x02, %ah
        int     $0x16
        test    $0x03, %al
        jz      1f
        mov     $0x07, %al
        call    putc
        movb    $1, FORCE_CHS
1:
        testb   $0x80, drive
        jnz     1f
        // A floppy number here means either a real floppy or a BIOS that
        // does not pass the drive; the first hard disk is the best guess.
        mov     $msg_floppy, %si
        call    puts
        movb    $0x80, drive
1:
        mov     $TABLE, %si
        mov     $'0', %bx               // BL the entry's digit, BH a zero at hand
find_active:
        cmpb    $ACTIVE, (%si)
        je      found
        add     $16, %si
        inc     %bx
        cmp     $'4', %bl
        jb      find_active
        mov     $msg_no_active, %si
        jmp     fail

found:
        mov     %si, %di
        // "Using drive X, partition Y", X from the drive number, Y the index.
        mov     drive, %al
        and     $0x0f, %al
        add     $'0', %al
        mov     %al, msg_drive_digit
        mov     %bl, msg_part_digit
        cmp     %bh, FORCE_CHS
        je      1f
        mov     $'!', %al
        call    putc
1:      mov     $msg_using, %si
        call    puts

        // The load buffer still holds this very sector with its 0xAA55: a
        // read that silently fails must not look like a boot sector.
        mov     $LOAD_SEG, %ax
        mov     %ax, %es
        mov     %bh, %es:510
        mov     %bh, %es:511

        cmp     %bh, FORCE_CHS
        jne     chs_read
        mov     drive, %dl
        // The partition's boot sector finds its drive in the entry it was
        // started with (DS:SI), as other boot managers hand it over.
        mov     %dl, (%di)
        mov     $0x41, %ah
        mov     $0x55aa, %bx
        int     $0x13
        jc      chs_read
        cmp     $0xaa55, %bx
        jne     chs_read
        test    $1, %cl
        jz      chs_read
        mov     $'.', %al
        call    putc
        mov     8(%di), %eax
        mov     %eax, packet_lba
        mov     $packet, %si
        mov     drive, %dl
        mov     $0x42, %ah
        int     $0x13
        jnc     loaded

chs_read:
        mov     $';', %al
        call    putc
        xor     %bx, %bx                // ES:BX = 07C0:0000
        mov     1(%di), %dh
        mov     2(%di), %cx             // CL sector and cylinder bits 8-9, CH cylinder
        mov     drive, %dl
        mov     $0x0201, %ax
        int     $0x13
        mov     $msg_read_error, %si
        jc      fail

loaded:
        mov     $msg_newline, %si
        call    puts
        mov     $msg_no_os, %si
        cmpw    $0xaa55, %es:510
        jne     fail
        lea     0x7a00(%di), %si        // the entry as seen from segment 0
        mov     drive, %dl
        xor     %ax, %ax
        mov     %ax, %ds
        mov     %ax, %es
        ljmp    $0, $0x7c00

fail:
        call    puts
halt:
        cli
        hlt
        jmp     halt

// Prints the zero-ended text at DS:SI through putc.
puts:
        lodsb
        test    %al, %al
        jz      1f
        call    putc
        jmp     puts
1:      ret

// Prints the character in AL through the BIOS teletype (page 0, colour 1).
putc:
        pusha
        mov     $0x0e, %ah
        mov     $0x0001, %bx
        int     $0x10
        popa
        ret

// The disk address packet of the extended read: one sector to 07C0:0000.
packet:
        .byte   16, 0
        .word   1
        .word   0, LOAD_SEG
packet_lba:
        .long   0, 0

drive:  .byte   0

msg_floppy:     .asciz "MBR on floppy or old BIOS\r\n"
msg_no_active:  .asciz "No active partition\r\n"
msg_using:      .ascii "Using drive "
msg_drive_digit: .ascii "X, partition "
msg_part_digit: .asciz "Y"
msg_read_error: .ascii "\r\nRead error"
msg_newline:    .asciz "\r\n"
msg_no_os:      .asciz "No O/S\r\n"

        // The Shift key sets this byte at run time; a non-zero value written
        // here forces the CHS read on every boot.
        .org    FORCE_CHS
        .byte   0
