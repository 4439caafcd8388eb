/* The player flag and the slot update: which entity the game takes for the
 * local player when it hands out a record, and, once a frame, the player's
 * slot, the sweep of every slot, the shadow strength's floor and the later
 * look's countdown. */
#include "hooks/HookCommon.h"

        .section .rdata, "dr"
        .p2align 2
Host_SetupForThisEntity:  .long HOST_SETUP_FOR_THIS_ENTITY
Host_ShadowManagerUpdate:   .long HOST_SHADOW_MANAGER_UPDATE

/* Frames with the manager ready from one later look at the host to the
 * next: some ten seconds at the game's frame limiter. */
#define LOOK_INTERVAL 300

        .data
        .p2align 2
/* Frames with the manager ready until the next look; the first comes at once. */
LookCountdown:          .long 1

        .text

/* ---------------------------------------------------------------------------
 * PlayerFlagHook: JMP from the block at 0x706987; never returns.
 *   in       EBP = pointer to compare with LocalPlayerPed
 *   out      DL = 1 when equal, else 0; rest of EDX kept
 *            EAX = continuation; EBX ECX ESI EDI EBP ESP kept; flags changed
 *   leaves   JMP 0x7069EA when equal, else JMP 0x706996
 */
        .p2align 4
        .globl _PlayerFlagHook
_PlayerFlagHook:
        cmp     ebp, dword ptr ds:[HOST_LOCAL_PLAYER_PED]
        sete    dl
        jne     1f
        mov     eax, HOST_PLAYER_FLAG_LOCAL
        jmp     eax
1:      mov     eax, HOST_PLAYER_FLAG_NOT_LOCAL
        jmp     eax

/* ---------------------------------------------------------------------------
 * ShadowSlotUpdateHook: CALL from 0x53EA12; takes no register input.
 *   stack    no arguments
 *   leaves   JMP 0x727140 with EAX = 0x727140 and the stack as at entry, so
 *            that 0x727140 returns straight to the host
 *   calls    0x706520 (ECX = record, owner), 0x706AB0 (ECX = manager);
 *            on the first frame with the manager ready and every
 *            LOOK_INTERVAL such frames after it, LookAtHost first
 *
 * The sweep is unrolled: an empty slot costs three instructions (a slot is
 * too long now for jecxz to skip).
 *   ECX = record, EAX = owner, EDX = scratch; a SetupForThisEntity call clobbers all three,
 *   and each slot reloads them. EBX = the camera's position, taken once.
 *
 * A record whose owner stands beyond the game's shadow distance of the
 * camera is given back: the game would render it and draw no shadow, and
 * a near character may then get it. The local player's never is, in any
 * slot: a camera far from the player (a spectator's, a server's at login)
 * would have the binding set it up and the sweep give it back every frame.
 */
.macro SWEEP_SLOT index
        mov     ecx, dword ptr ds:[HOST_SHADOW_SLOTS + 4 * \index]
        test    ecx, ecx
        jz      .Lnext\index
        mov     eax, [ecx + RECORD_OWNER]
        test    eax, eax
        jz      .Lnext\index
        IF_DRAWABLE eax, edx, .Lrelease\index
        cmp     [eax + ENTITY_SHADOW_RECORD], ecx
        jne     .Lgiveback\index                /* whatever its type */
        cmp     eax, dword ptr ds:[HOST_LOCAL_PLAYER_PED]
        je      .Lstate\index
        POSITION_OF eax, edx
        IF_WITHIN edx, ebx, .Lclear\index
.Lstate\index:
        mov     edx, [ecx + RECORD_RW_OBJECT_TYPE]
        sub     edx, RP_ATOMIC
        cmp     edx, RP_CLUMP - RP_ATOMIC       /* rpATOMIC or rpCLUMP: keep */
        jbe     .Lnext\index
        push    eax
        call    dword ptr [Host_SetupForThisEntity]
.Lnext\index:
.endm

/* An owner that cannot be drawn loses the record, and its shadow record
 * pointer when that points to the record. A drawable owner whose pointer
 * points elsewhere loses it too, the pointer left alone: the owner may be a
 * new character at a dead one's address (the pool reuses them, and under
 * SA-MP the destructor gives nothing back), or hold a second record. Kept,
 * the record would fade out, and the game's update would then clear the
 * owner's pointer, which points to another record. An owner beyond the
 * shadow distance, its pointer pointing to the record, loses both, as one
 * that cannot be drawn. */
.macro RELEASE_SLOT index
.Lrelease\index:
        cmp     [eax + ENTITY_SHADOW_RECORD], ecx
        jne     .Lgiveback\index
.Lclear\index:
        mov     dword ptr [eax + ENTITY_SHADOW_RECORD], 0
.Lgiveback\index:
        mov     dword ptr [ecx + RECORD_OWNER], 0
        mov     word ptr [ecx + RECORD_KEEP_ALIVE_AND_INTENSITY], 0
        jmp     .Lnext\index
.endm

        .p2align 4
        .globl _ShadowSlotUpdateHook
_ShadowSlotUpdateHook:
        cmp     word ptr ds:[HOST_SHADOW_STRENGTH], SHADOW_STRENGTH_FLOOR
        jge     1f
        mov     word ptr ds:[HOST_SHADOW_STRENGTH], SHADOW_STRENGTH_FLOOR
1:      cmp     byte ptr ds:[HOST_SHADOW_MANAGER], 0
        je      .Lcontinue
        dec     dword ptr [LookCountdown]
        jz      .Llook

.Lbind: /* The local player's character takes the first slot. */
        mov     eax, dword ptr ds:[HOST_LOCAL_PLAYER_PED]
        test    eax, eax
        jz      .Lsweep
        mov     ecx, dword ptr ds:[HOST_SHADOW_SLOTS]
        jecxz   .Lsweep
        IF_DRAWABLE eax, edx, .Lsweep
        mov     edx, [ecx + RECORD_OWNER]
        cmp     edx, eax
        jne     2f
        /* The owner may be a dead character at the player's address: the
         * record serves the player only when the player's shadow record
         * pointer points to it. */
        cmp     [eax + ENTITY_SHADOW_RECORD], ecx
        jne     3f
        mov     edx, [ecx + RECORD_RW_OBJECT_TYPE]
        sub     edx, RP_ATOMIC
        cmp     edx, RP_CLUMP - RP_ATOMIC       /* rpATOMIC or rpCLUMP: no bind */
        jbe     4f
        jmp     3f
        /* Another owner loses its shadow record pointer only when that
         * points to this record: a pointer to another record must stay, or
         * that record would outlive its owner, whose destructor gives back
         * only what its pointer points to. */
2:      test    edx, edx
        jz      3f
        cmp     [edx + ENTITY_SHADOW_RECORD], ecx
        jne     3f
        mov     dword ptr [edx + ENTITY_SHADOW_RECORD], 0
3:      push    ecx                             /* record and player, kept */
        push    eax                             /* across the bind call */
        push    eax
        call    dword ptr [Host_SetupForThisEntity]
        pop     eax
        pop     ecx
4:      mov     [eax + ENTITY_SHADOW_RECORD], ecx
        mov     word ptr [ecx + RECORD_KEEP_ALIVE_AND_INTENSITY], RECORD_BOUND_TO_PLAYER

.Lsweep:
        push    ebx
        CAMERA_POSITION ebx
        SWEEP_SLOT 0
        SWEEP_SLOT 1
        SWEEP_SLOT 2
        SWEEP_SLOT 3
        SWEEP_SLOT 4
        SWEEP_SLOT 5
        SWEEP_SLOT 6
        SWEEP_SLOT 7
        SWEEP_SLOT 8
        SWEEP_SLOT 9
        SWEEP_SLOT 10
        SWEEP_SLOT 11
        SWEEP_SLOT 12
        SWEEP_SLOT 13
        SWEEP_SLOT 14
        SWEEP_SLOT 15
        .if HOST_SHADOW_SLOT_COUNT - 16
        .error "the sweep covers sixteen slots, not HOST_SHADOW_SLOT_COUNT"
        .endif
        pop     ebx
        mov     ecx, HOST_SHADOW_MANAGER
        call    dword ptr [Host_ShadowManagerUpdate]
.Lcontinue:
        mov     eax, HOST_MIRRORS_BEFORE_MAIN_RENDER
        jmp     eax

/* Rare path: what other plug-ins changed since the attach. LookAtHost is
 * plain C (EBX ESI EDI EBP kept); no register holds anything yet. */
.Llook:
        mov     dword ptr [LookCountdown], LOOK_INTERVAL
        call    _LookAtHost
        jmp     .Lbind

        RELEASE_SLOT 0
        RELEASE_SLOT 1
        RELEASE_SLOT 2
        RELEASE_SLOT 3
        RELEASE_SLOT 4
        RELEASE_SLOT 5
        RELEASE_SLOT 6
        RELEASE_SLOT 7
        RELEASE_SLOT 8
        RELEASE_SLOT 9
        RELEASE_SLOT 10
        RELEASE_SLOT 11
        RELEASE_SLOT 12
        RELEASE_SLOT 13
        RELEASE_SLOT 14
        RELEASE_SLOT 15
