/* The stub's image in three sections instead of seven: code, read-only
   data, the resources and what the loader only reads of the imports in
   .text; initialised data and the import address table in .data; the
   zero-filled data in .bss. Each section is padded to the file's 512-byte
   alignment, so every one saved is on average 256 bytes; with three the
   section table and the one the builder adds fit, with the headers, in 512
   bytes (compact_image.py).

   GNU ld fills the import and resource directories only for output
   sections named .idata and .rsrc; the symbols around the import
   descriptors, the import address table and the resources tell
   compact_image.py where they are, and it fills the entries itself.

   The loader writes only the import address table; the descriptors, the
   DLL names and the function names it reads sit with the code, so .data
   is the record, a few variables and the address table, under 512 bytes.
   Two parts of the import libraries go behind __data_file_end, the last
   byte .data keeps in the file (compact_image.py cuts the rest): the
   lookup tables, which repeat the address table as the linker writes it
   (the loader reads the names from the address table when a descriptor's
   lookup table is 0), and the words by which each function's member pulls
   in its DLL's descriptor, which nothing reads. */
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
    . = ALIGN(4);
    __idata_start = .;
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    /* These zeroes mark the end of the import list.  */
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    __idata_descriptors_end = .;
    KEEP (SORT(*)(.idata$6))
    /* The DLL names: each library's last member holds its own.  */
    KEEP (*:*t.o(.idata$7))
  }
  .data BLOCK(__section_alignment__) :
  {
    /* The record first: its 32-byte alignment costs nothing here.  */
    *sfx_record.cpp.obj(.data)
    *(.data)
    *(.data2)
    *(SORT(.data$*))
    . = ALIGN(4);
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    __data_file_end = .;
    KEEP (SORT(*)(.idata$4))
    KEEP (*(.idata$7))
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
