/* The module exports nothing: drop the empty export table the linker makes
   for every DLL, so the file has no export directory at all. */
SECTIONS { /DISCARD/ : { *(.edata) } } INSERT AFTER .text;
