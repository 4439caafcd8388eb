/* The routines that the rewritten host code reaches. Each register contract
 * is written once, above its routine. Unless a table says otherwise, a hook
 * keeps EBX, ESI, EDI and EBP; EAX, ECX, EDX and the flags are scratch.
 * Host routines are reached through pointers (call/jmp dword ptr [...]) so
 * that no rel32 depends on where the loader put the module. */
#include "host/Host.h"
#include "config/SettingsLayout.h"

        .intel_syntax noprefix
        /* The game's CPU baseline: an SSE instruction here fails the build. */
        .arch   i686
        .arch   .mmx

        .section .rdata, "dr"
        .p2align 2
Host_EntityPrepare:     .long HOST_ENTITY_PREPARE
Host_RequestShadow:     .long HOST_REQUEST_SHADOW
Host_RecordProcess:     .long HOST_RECORD_PROCESS
Host_EntityGuarded:     .long HOST_ENTITY_GUARDED
Host_RecordBind:        .long HOST_RECORD_BIND
Host_ManagerUpdate:     .long HOST_MANAGER_UPDATE
Host_ForAllParts:       .long HOST_FOR_ALL_PARTS
Host_RenderPart:        .long HOST_RENDER_PART
Host_FramePrepare:      .long HOST_FRAME_PREPARE
Host_GetHierarchy:      .long HOST_GET_HIERARCHY
Host_BoneIndex:         .long HOST_BONE_INDEX
Host_BoneMatrices:      .long HOST_BONE_MATRICES
Host_WeaponPlaced:      .long HOST_WEAPON_PLACED
Host_FrameUpdated:      .long HOST_FRAME_UPDATED

/* Frames with the manager ready from one later look at the host to the
 * next: some ten seconds at the game's frame limiter. */
#define LOOK_INTERVAL 300

        .data
        .p2align 2
/* Frames with the manager ready until the next look; the first comes at once. */
LookCountdown:          .long 1

        .bss
        .p2align 2
        .globl _CurrentShadowOwner
/* The owner of the shadow record the host processed last, or null. */
_CurrentShadowOwner:    .space 4

/* Falls through only when the entity in \entity can be drawn: its
 * RenderObject (left in \object) and that object's Frame are non-null. */
.macro IF_DRAWABLE entity, object, otherwise
        mov     \object, [\entity + ENTITY_RENDER_OBJECT]
        test    \object, \object
        jz      \otherwise
        cmp     dword ptr [\object + RENDER_OBJECT_FRAME], 0
        je      \otherwise
.endm

        .text

/* ---------------------------------------------------------------------------
 * EntityShadowRequestHook: CALL from 0x5E6664, member form.
 *   in       ECX = entity
 *   stack    no arguments; plain RET
 *   out      EAX = result of the shadow request for a drawable entity
 *   calls    0x532B20 on the entity, always; then 0x706BA0 on the
 *            ShadowManager with the entity, when it can be drawn
 */
        .p2align 4
        .globl _EntityShadowRequestHook
_EntityShadowRequestHook:
        push    ecx
        call    dword ptr [Host_EntityPrepare]
        pop     ecx
        IF_DRAWABLE ecx, eax, 1f
        push    ecx
        mov     ecx, HOST_SHADOW_MANAGER
        call    dword ptr [Host_RequestShadow]  /* removes the entity */
1:      ret

/* ---------------------------------------------------------------------------
 * ShadowOwnerCaptureHook: CALL from 0x706B29, member form.
 *   in       ECX = ShadowRecord
 *   stack    no arguments
 *   out      CurrentShadowOwner = the record's owner, null included
 *   leaves   JMP 0x706600 with ECX and the stack as the host passed them,
 *            for a drawable owner; else plain RET
 */
        .p2align 4
        .globl _ShadowOwnerCaptureHook
_ShadowOwnerCaptureHook:
        mov     eax, [ecx + RECORD_OWNER]
        mov     [_CurrentShadowOwner], eax
        test    eax, eax
        jz      1f
        IF_DRAWABLE eax, eax, 1f
        jmp     dword ptr [Host_RecordProcess]
1:      ret

/* ---------------------------------------------------------------------------
 * GuardedEntityCallHook: CALL from 0x707CF1, member form.
 *   in       ECX = entity
 *   stack    three 32-bit arguments, never read
 *   leaves   JMP 0x5E4280 with ECX and the stack untouched (it removes the
 *            three arguments), for a drawable entity; else RET 12
 */
        .p2align 4
        .globl _GuardedEntityCallHook
_GuardedEntityCallHook:
        IF_DRAWABLE ecx, eax, 1f
        jmp     dword ptr [Host_EntityGuarded]
1:      ret     12

/* ---------------------------------------------------------------------------
 * GuardedShadowRequestHook: CALL from 0x5B1F3C, member form.
 *   in       ECX = the host's object, handed on untouched
 *   stack    [esp+4] entity
 *   out      EAX = 0 for a null or undrawable entity; RET 4
 *   leaves   JMP 0x706BA0 for a drawable entity: it takes the same ECX and
 *            argument, removes the argument and returns its result to the
 *            host, exactly as a call from here would
 */
        .p2align 4
        .globl _GuardedShadowRequestHook
_GuardedShadowRequestHook:
        mov     eax, [esp + 4]
        test    eax, eax
        jz      2f
        IF_DRAWABLE eax, edx, 1f
        jmp     dword ptr [Host_RequestShadow]
1:      xor     eax, eax
2:      ret     4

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
 * The sweep is unrolled: an empty slot costs two instructions.
 *   ECX = record, EAX = owner, EDX = scratch; a bind call clobbers all three,
 *   and each slot reloads them.
 */
.macro SWEEP_SLOT index
        mov     ecx, dword ptr ds:[HOST_SHADOW_SLOTS + 4 * \index]
        jecxz   .Lnext\index
        mov     eax, [ecx + RECORD_OWNER]
        test    eax, eax
        jz      .Lnext\index
        IF_DRAWABLE eax, edx, .Lrelease\index
        cmp     [eax + ENTITY_SHADOW_RECORD], ecx
        jne     .Lgiveback\index                /* whatever its state */
        mov     edx, [ecx + RECORD_STATE]
        dec     edx
        cmp     edx, 1                          /* state 1 or 2: keep */
        jbe     .Lnext\index
        push    eax
        call    dword ptr [Host_RecordBind]
.Lnext\index:
.endm

/* An owner that cannot be drawn loses the record, and its link when that
 * names the record. A drawable owner whose link does not name the record
 * loses it too, the link left alone: the owner may be a new character at a
 * dead one's address (the pool reuses them, and under SA-MP the destructor
 * gives nothing back), or hold a second record. Kept, the record would
 * fade out, and the game's update would then clear the owner's link, which
 * names another record. */
.macro RELEASE_SLOT index
.Lrelease\index:
        cmp     [eax + ENTITY_SHADOW_RECORD], ecx
        jne     .Lgiveback\index
        mov     dword ptr [eax + ENTITY_SHADOW_RECORD], 0
.Lgiveback\index:
        mov     dword ptr [ecx + RECORD_OWNER], 0
        mov     word ptr [ecx + RECORD_BIND_BYTES], 0
        jmp     .Lnext\index
.endm

        .p2align 4
        .globl _ShadowSlotUpdateHook
_ShadowSlotUpdateHook:
        cmp     word ptr ds:[HOST_SHADOW_FLOOR_VALUE], HOST_SHADOW_FLOOR
        jge     1f
        mov     word ptr ds:[HOST_SHADOW_FLOOR_VALUE], HOST_SHADOW_FLOOR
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
         * record serves the player only when the player's link names it. */
        cmp     [eax + ENTITY_SHADOW_RECORD], ecx
        jne     3f
        mov     edx, [ecx + RECORD_STATE]
        dec     edx
        cmp     edx, 1                          /* state 1 or 2: no bind */
        jbe     4f
        jmp     3f
        /* Another owner loses its link only when the link names this
         * record: a link to another record must stay, or that record would
         * outlive its owner, whose destructor gives back only what its link
         * names. */
2:      test    edx, edx
        jz      3f
        cmp     [edx + ENTITY_SHADOW_RECORD], ecx
        jne     3f
        mov     dword ptr [edx + ENTITY_SHADOW_RECORD], 0
3:      push    ecx                             /* record and player, kept */
        push    eax                             /* across the bind call */
        push    eax
        call    dword ptr [Host_RecordBind]
        pop     eax
        pop     ecx
4:      mov     [eax + ENTITY_SHADOW_RECORD], ecx
        mov     word ptr [ecx + RECORD_BIND_BYTES], RECORD_BOUND_TO_PLAYER

.Lsweep:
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
        mov     ecx, HOST_SHADOW_MANAGER
        call    dword ptr [Host_ManagerUpdate]
.Lcontinue:
        mov     eax, HOST_SLOT_UPDATE_TAIL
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

/* ---------------------------------------------------------------------------
 * ShadowRenderObjectHook: CALL from 0x705C4A, plain form.
 *   stack    [esp+4] render object, [esp+8] host callback (never read),
 *            [esp+12] data; the host removes them
 *   out      EAX = result of the first part walk (0x749B70), in every path
 *
 * With WeaponShadow off, the host's callback argument is replaced by ours and
 * the walk is entered by a jump: its result goes straight to the host.
 *
 * Weapon block frame, after four pushes:
 *   [esp+16] return   [esp+20] object   [esp+24] callback   [esp+28] data
 *   EBX = result   ESI = owner   EDI = weapon render object   EBP = its frame
 */
        .p2align 4
        .globl _ShadowRenderObjectHook
_ShadowRenderObjectHook:
        cmp     dword ptr [_Settings + SETTINGS_WEAPON_SHADOW_OFFSET], 0
        jne     .Lwith_weapon
        mov     dword ptr [esp + 8], offset _ShadowPartCallback
        jmp     dword ptr [Host_ForAllParts]

.Lwith_weapon:
        push    ebx
        push    esi
        push    edi
        push    ebp
        push    dword ptr [esp + 28]            /* data */
        push    offset _ShadowPartCallback
        push    dword ptr [esp + 28]            /* object */
        call    dword ptr [Host_ForAllParts]
        add     esp, 12
        mov     ebx, eax

        mov     esi, [_CurrentShadowOwner]
        test    esi, esi
        jz      .Lrender_done
        mov     al, [esi + ENTITY_KIND]
        and     al, ENTITY_KIND_MASK
        cmp     al, ENTITY_KIND_CHARACTER
        jne     .Lrender_done
        mov     eax, [esp + 20]
        cmp     [esi + ENTITY_RENDER_OBJECT], eax
        jne     .Lrender_done
        mov     edi, [esi + CHAR_WEAPON_RENDER_OBJECT]
        test    edi, edi
        jz      .Lrender_done
        cmp     byte ptr [edi + RENDER_OBJECT_TYPE], RENDER_OBJECT_TYPE_WEAPON
        jne     .Lrender_done
        mov     ebp, [edi + RENDER_OBJECT_FRAME]
        push    eax
        call    dword ptr [Host_GetHierarchy]
        pop     ecx
        test    ebp, ebp
        jz      .Lrender_done
        test    eax, eax
        jz      .Lrender_done

        /* A slot above 12 stands for weapon type 0. */
        movzx   ecx, byte ptr [esi + CHAR_ACTIVE_WEAPON_SLOT]
        xor     edx, edx
        cmp     ecx, CHAR_WEAPON_SLOT_LAST
        ja      1f
        imul    ecx, ecx, CHAR_WEAPON_SLOT_SIZE
        mov     edx, [esi + ecx + CHAR_WEAPON_SLOTS]
1:      cmp     edx, WEAPON_TYPE_ALT_BONE
        mov     edx, BONE_DEFAULT
        jne     2f
        mov     edx, BONE_ALT
2:
        /* Stack: hierarchy (kept), then the arguments bone id, hierarchy.
         * A plain routine may scratch its own argument slots, so the
         * argument of 0x7C5120 is written afresh from the kept copy. */
        push    eax
        push    edx
        push    eax
        call    dword ptr [Host_BoneIndex]
        mov     [esp + 4], eax                  /* index over the bone id */
        mov     eax, [esp + 8]
        mov     [esp], eax
        call    dword ptr [Host_BoneMatrices]
        mov     edx, [esp + 4]
        add     esp, 12
        test    eax, eax
        jz      .Lrender_done
        cmp     edx, MATRIX_INDEX_LAST
        ja      .Lrender_done
        shl     edx, 6                          /* 64-byte matrices */
        add     eax, edx
        /* Eight 64-bit integer loads and stores through the x87 unit: exact
         * for every bit pattern (NaNs included), whatever the precision and
         * rounding settings, and free of SSE. The host enters with an empty
         * x87 stack and each pair leaves it empty. */
        .irp    at, 0, 8, 16, 24, 32, 40, 48, 56
        fild    qword ptr [eax + \at]
        fistp   qword ptr [ebp + FRAME_MATRIX + \at]
        .endr

        push    0
        mov     ecx, esi
        call    dword ptr [Host_WeaponPlaced]   /* removes its argument */
        push    ebp
        call    dword ptr [Host_FrameUpdated]
        pop     ecx
        push    dword ptr [esp + 28]            /* data */
        push    offset _ShadowPartCallback
        push    edi
        call    dword ptr [Host_ForAllParts]
        add     esp, 12

.Lrender_done:
        mov     eax, ebx
        pop     ebp
        pop     edi
        pop     esi
        pop     ebx
        ret

/* ---------------------------------------------------------------------------
 * ShadowPartCallback: called by the host's part walk, plain form.
 *   stack    [esp+4] part, [esp+8] data; the caller removes them
 *   out      EAX = 0 for a null part, else the result of 0x705620
 *   The mesh flags 0xEC are clear only while 0x705620 runs; the saved word
 *   is written back whole afterwards.
 */
        .p2align 4
        .globl _ShadowPartCallback
_ShadowPartCallback:
        mov     eax, [esp + 4]
        test    eax, eax
        jz      9f
        mov     ecx, [eax + PART_FRAME]
        jecxz   1f
        push    ecx
        call    dword ptr [Host_FramePrepare]
        pop     ecx
        mov     eax, [esp + 4]
1:      mov     ecx, [eax + PART_MESH]
        jecxz   2f
        push    ecx                             /* mesh */
        push    dword ptr [ecx + MESH_FLAGS]    /* saved flags */
        and     dword ptr [ecx + MESH_FLAGS], MESH_FLAGS_KEPT
        push    dword ptr [esp + 16]            /* data */
        push    eax                             /* part */
        call    dword ptr [Host_RenderPart]
        add     esp, 8
        pop     edx
        pop     ecx
        mov     [ecx + MESH_FLAGS], edx
9:      ret
2:      jmp     dword ptr [Host_RenderPart]     /* no mesh: the caller's
                                                   arguments as they are */
