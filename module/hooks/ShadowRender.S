/* The render object and the part callback: the host's walk over an object's
 * parts goes through the module's callback, and a captured character's
 * weapon is placed at its bone and walked after it. */
#include "hooks/HookCommon.h"
#include "config/SettingsLayout.h"

        .section .rdata, "dr"
        .p2align 2
Host_RpClumpForAllAtomics:            .long HOST_RP_CLUMP_FOR_ALL_ATOMICS
Host_AtomicQuickRender:               .long HOST_ATOMIC_QUICK_RENDER
Host_RwFrameGetLTM:                   .long HOST_RW_FRAME_GET_LTM
Host_GetAnimHierarchyFromSkinClump:   .long HOST_GET_ANIM_HIERARCHY_FROM_SKIN_CLUMP
Host_RpHAnimIDGetIndex:               .long HOST_RP_HANIM_ID_GET_INDEX
Host_RpHAnimHierarchyGetMatrixArray:  .long HOST_RP_HANIM_HIERARCHY_GET_MATRIX_ARRAY
Host_SetGunFlashAlpha:                .long HOST_SET_GUN_FLASH_ALPHA
Host_RwFrameUpdateObjects:            .long HOST_RW_FRAME_UPDATE_OBJECTS

        .text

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
        jmp     dword ptr [Host_RpClumpForAllAtomics]

.Lwith_weapon:
        push    ebx
        push    esi
        push    edi
        push    ebp
        push    dword ptr [esp + 28]            /* data */
        push    offset _ShadowPartCallback
        push    dword ptr [esp + 28]            /* object */
        call    dword ptr [Host_RpClumpForAllAtomics]
        add     esp, 12
        mov     ebx, eax

        mov     esi, [_CurrentShadowOwner]
        test    esi, esi
        jz      .Lrender_done
        mov     al, [esi + ENTITY_TYPE]
        and     al, ENTITY_TYPE_MASK
        cmp     al, ENTITY_TYPE_PED
        jne     .Lrender_done
        mov     eax, [esp + 20]
        cmp     [esi + ENTITY_RENDER_OBJECT], eax
        jne     .Lrender_done
        mov     edi, [esi + CHAR_WEAPON_RENDER_OBJECT]
        test    edi, edi
        jz      .Lrender_done
        cmp     byte ptr [edi + RENDER_OBJECT_TYPE], RP_CLUMP
        jne     .Lrender_done
        mov     ebp, [edi + RENDER_OBJECT_FRAME]
        push    eax
        call    dword ptr [Host_GetAnimHierarchyFromSkinClump]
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
1:      cmp     edx, WEAPON_PARACHUTE
        mov     edx, BONE_RIGHTWRIST
        jne     2f
        mov     edx, BONE_SPINE1
2:
        /* Stack: hierarchy (kept), then the arguments bone id, hierarchy.
         * A plain routine may scratch its own argument slots, so the
         * argument of 0x7C5120 is written afresh from the kept copy. */
        push    eax
        push    edx
        push    eax
        call    dword ptr [Host_RpHAnimIDGetIndex]
        mov     [esp + 4], eax                  /* index over the bone id */
        mov     eax, [esp + 8]
        mov     [esp], eax
        call    dword ptr [Host_RpHAnimHierarchyGetMatrixArray]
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
        call    dword ptr [Host_SetGunFlashAlpha] /* removes its argument */
        push    ebp
        call    dword ptr [Host_RwFrameUpdateObjects]
        pop     ecx
        push    dword ptr [esp + 28]            /* data */
        push    offset _ShadowPartCallback
        push    edi
        call    dword ptr [Host_RpClumpForAllAtomics]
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
        call    dword ptr [Host_RwFrameGetLTM]
        pop     ecx
        mov     eax, [esp + 4]
1:      mov     ecx, [eax + PART_MESH]
        jecxz   2f
        push    ecx                             /* mesh */
        push    dword ptr [ecx + MESH_FLAGS]    /* saved flags */
        and     dword ptr [ecx + MESH_FLAGS], MESH_FLAGS_KEPT
        push    dword ptr [esp + 16]            /* data */
        push    eax                             /* part */
        call    dword ptr [Host_AtomicQuickRender]
        add     esp, 8
        pop     edx
        pop     ecx
        mov     [ecx + MESH_FLAGS], edx
9:      ret
        /* No mesh: the caller's arguments as they are. */
2:      jmp     dword ptr [Host_AtomicQuickRender]
