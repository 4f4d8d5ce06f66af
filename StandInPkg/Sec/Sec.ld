/* SEC fills the last 40 KiB below 4 GiB, all within the code segment at reset. The reset vector's
   16-bit jump reaches 32 KiB back: the real-mode code lies in its last 256 bytes. */
ENTRY(ResetVector)
SECTIONS {
  .text 0xFFFF6000 : { *(.text .text.* .rodata .rodata.* .data.rel.ro .data.rel.ro.* .got) }
  .data : { *(.data .data.* .bss .bss.* COMMON) }
  .realmode 0xFFFFFF00 : { *(.realmode) }
  .reset 0xFFFFFFF0 : { KEEP(*(.reset)) }
  /DISCARD/ : { *(.eh_frame .note .note.* .comment) }
}
ASSERT(SIZEOF(.data) == 0, "SEC runs from the flash and can have no writable data")
ASSERT(ADDR(.text) + SIZEOF(.text) <= ADDR(.realmode), "SEC does not fit into its 40 KiB")
