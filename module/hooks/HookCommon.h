/* What the three hook files share: the register convention, the game's CPU
 * baseline, the drawable test and the shadow distance test. Each file includes it first.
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

/* Leaves in \position the address of the placeable's x, y, z: its matrix's
 * position when it has a matrix, else its placement. */
.macro POSITION_OF placeable, position
        mov     \position, [\placeable + PLACEABLE_MATRIX]
        test    \position, \position
        lea     \position, [\position + MATRIX_POSITION] /* flags kept */
        jnz     .Lpositioned\@
        lea     \position, [\placeable + PLACEABLE_PLACEMENT]
.Lpositioned\@:
.endm

/* The same for the camera. */
.macro CAMERA_POSITION position
        mov     \position, dword ptr ds:[HOST_THE_CAMERA + PLACEABLE_MATRIX]
        test    \position, \position
        lea     \position, [\position + MATRIX_POSITION]
        jnz     .Lpositioned\@
        mov     \position, HOST_THE_CAMERA + PLACEABLE_PLACEMENT
.Lpositioned\@:
.endm

/* Falls through only when the positions at [\entity] and [\camera] lie
 * within the game's shadow distance in 2D, as the game measures it: the
 * squared distance at or below the square the game holds. A NaN on either
 * side is beyond. x87 only; the FPU stack is left as found. */
.macro IF_WITHIN entity, camera, otherwise
        fld     dword ptr [\entity]
        fsub    dword ptr [\camera]
        fmul    st, st(0)
        fld     dword ptr [\entity + 4]
        fsub    dword ptr [\camera + 4]
        fmul    st, st(0)
        faddp   st(1), st
        fld     dword ptr ds:[HOST_MAX_DISTANCE_PED_SHADOWS_SQR]
        fucomip st, st(1)               /* CF: the square below, or unordered */
        fstp    st(0)
        jb      \otherwise
.endm

#endif
