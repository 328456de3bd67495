/* The stub's image in three sections instead of seven: code, read-only
   data and the resources in .text; initialised data and the import tables
   in .data; the zero-filled data in .bss. Each section is padded to the
   file's 512-byte alignment, so every one saved is on average 256 bytes;
   with three the section table and the one the builder adds fit, with the
   headers, in 512 bytes (compact_image.py).

   GNU ld fills the import and resource directories only for output
   sections named .idata and .rsrc; the symbols around the import
   descriptors, the import address table and the resources tell
   compact_image.py where they are, and it fills the entries itself. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    *(.rdata)
    *(SORT(.rdata$*))
    . = ALIGN(4);
    __rsrc_start = .;
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
    __rsrc_end = .;
  }
  .data BLOCK(__section_alignment__) :
  {
    *(.data)
    *(.data2)
    *(SORT(.data$*))
    . = ALIGN(4);
    __idata_start = .;
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    /* These zeroes mark the end of the import list.  */
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    __idata_descriptors_end = .;
    KEEP (SORT(*)(.idata$4))
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss)
    *(COMMON)
  }
  /DISCARD/ :
  {
    *(.debug$S)
    *(.debug$T)
    *(.debug$F)
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
    *(.eh_frame*)
    *(.pdata*)
    *(.CRT$*)
    *(.tls*)
    *(.reloc)
  }
}
