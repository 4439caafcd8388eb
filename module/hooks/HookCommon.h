/* What the three hook files share: the register convention, the game's CPU
 * baseline and the drawable test. Each file includes it first.
 *
 * Each register contract is written once, above its routine. Unless a table
 * says otherwise, a hook keeps EBX, ESI, EDI and EBP; EAX, ECX, EDX and the
 * flags are scratch. Host routines are reached through pointers (call/jmp
 * dword ptr [...]) so that no rel32 depends on where the loader put the
 * module. */
#ifndef CORVANTHELMIX_HOOK_COMMON_H
#define CORVANTHELMIX_HOOK_COMMON_H

#include "host/Host.h"

        .intel_syntax noprefix
        /* The game's CPU baseline: an SSE instruction here fails the build. */
        .arch   i686
        .arch   .mmx

/* Falls through only when the entity in \entity can be drawn: its
 * RenderObject (left in \object) and that object's Frame are non-null. */
.macro IF_DRAWABLE entity, object, otherwise
        mov     \object, [\entity + ENTITY_RENDER_OBJECT]
        test    \object, \object
        jz      \otherwise
        cmp     dword ptr [\object + RENDER_OBJECT_FRAME], 0
        je      \otherwise
.endm

#endif
