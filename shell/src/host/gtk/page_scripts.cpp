// The build names the scripts' folder (QUORVANT_PAGE_SCRIPTS) and rebuilds this file when
// a script changes; the assembler copies each file in as it stands.
#include "host/gtk/page_scripts.hpp"

#define QUORVANT_PAGE_SCRIPT(symbol, file)                                      \
  ".balign 16\n.globl " symbol "\n.hidden " symbol "\n.type " symbol ",@object\n" symbol \
  ":\n.incbin \"" QUORVANT_PAGE_SCRIPTS "/" file "\"\n.byte 0\n"

asm(".pushsection .rodata.quorvant_page_scripts,\"a\",@progbits\n"
    QUORVANT_PAGE_SCRIPT("quorvant_page_bridge_js", "page_bridge.js")
    QUORVANT_PAGE_SCRIPT("quorvant_page_settings_js", "page_settings.js")
    ".popsection\n");
