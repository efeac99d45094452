/*
 * The Lumvex patch engine's C interface: one call that applies one patch file to one
 * installation folder, all or nothing, reporting through a callback.
 *
 * THE CALL
 *   int32_t LumvexApplyPatch(const char* command_line, LumvexCallback callback,
 *                            uint32_t wait_flag);
 *
 *   command_line  Zero-terminated UTF-8 text of exactly this form:
 *                     "<patch file>" "<installation folder>" -i
 *                 both paths between double quotes (a path cannot itself hold a double
 *                 quote), separated by blanks; "-i" (install) is the only option and is
 *                 required. Anything else is a malformed command line.
 *   callback      Called back as described below; may be null (no progress, no cancel).
 *   wait_flag     Accepted for compatibility and otherwise ignored: the call is always
 *                 synchronous and returns only when the work is finished or undone.
 *
 *   Result: LUMVEX_RESULT_APPLIED (0) only when the patch was applied completely; any
 *   other value means the installation folder is exactly as it was before the call
 *   (except LUMVEX_RESULT_RESTORE_FAILED, see below).
 *
 * THE CALLBACK
 *   void* callback(uint32_t id, void* param);
 *
 *   It is called only on the thread that called LumvexApplyPatch and only during that
 *   call, so it may run user-interface code. Ids:
 *     LUMVEX_ID_NOTICE_*  (1..4)  param: zero-terminated UTF-8 text for the user, one
 *                                 short notice per failure naming the file and the
 *                                 reason; never sent for a cancel. The id tells the kind
 *                                 of failure (patch file, installation, disk space,
 *                                 writing).
 *     LUMVEX_ID_STEP_TOTAL (6)    param: int32_t* pointing to the number of steps that
 *                                 follow (1..10000); sent once, before any work.
 *     LUMVEX_ID_STEP       (8)    param: null; one step of work done. Steps follow the
 *                                 bytes verified and written and the files handled, so
 *                                 a progress bar moves evenly; a successful call sends
 *                                 exactly the announced number.
 *     LUMVEX_ID_HEARTBEAT  (9)    param: null; nothing to report, but the engine is
 *                                 working. The engine calls back after at most about
 *                                 20 ms of work, in every phase; long single calls
 *                                 (flushing or removing a large file) run on a worker
 *                                 thread meanwhile, so only a stalled disk read can
 *                                 stretch a gap.
 *   Return value: any non-null pointer lets the engine go on; null asks it to stop. It
 *   then stops within a few milliseconds of work, undoes everything this call changed,
 *   calls the callback no more, and returns LUMVEX_RESULT_CANCELLED. Once the last
 *   announced step has been sent the patch is applied for good: heartbeats may still
 *   come while the kept originals are removed, and a null result then changes nothing
 *   (the call returns LUMVEX_RESULT_APPLIED).
 *
 * WHAT APPLYING MEANS
 *   The patch file is checked whole (checksums) and every file it touches is checked
 *   against its expected old and new content before anything is written; new contents
 *   are written into a hidden staging folder inside the installation folder and moved
 *   into place by renames, the replaced originals kept until every rename is done and
 *   put back on any failure. Files already in their new state are left alone, so a
 *   second call with the same patch succeeds without change. Paths never leave the
 *   installation folder, and symbolic links inside it are never followed.
 */
#ifndef LUMVEX_ENGINE_H_
#define LUMVEX_ENGINE_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* (*LumvexCallback)(uint32_t id, void* param);

/* Callback ids. */
#define LUMVEX_ID_NOTICE_PATCH_FILE 1u   /* the command line or the patch file */
#define LUMVEX_ID_NOTICE_INSTALLATION 2u /* a file or folder of the installation */
#define LUMVEX_ID_NOTICE_DISK_SPACE 3u   /* not enough free space */
#define LUMVEX_ID_NOTICE_WRITE 4u        /* writing, renaming or restoring failed */
#define LUMVEX_ID_STEP_TOTAL 6u
#define LUMVEX_ID_STEP 8u
#define LUMVEX_ID_HEARTBEAT 9u

/* Results. */
#define LUMVEX_RESULT_APPLIED 0
/* The command line is malformed or has an unknown option. */
#define LUMVEX_RESULT_BAD_COMMAND_LINE 1
/* The patch file is missing, unreadable, damaged or truncated. */
#define LUMVEX_RESULT_BAD_PATCH_FILE 2
/* A file is in neither the old nor the new state, a path is or lies behind a symbolic
   link, or the installation folder cannot be opened. */
#define LUMVEX_RESULT_MISMATCH 3
/* Not enough free disk space. */
#define LUMVEX_RESULT_NO_SPACE 4
/* Writing failed; the folder was restored. */
#define LUMVEX_RESULT_WRITE_FAILED 5
/* The callback returned null; everything was undone. */
#define LUMVEX_RESULT_CANCELLED 6
#define LUMVEX_RESULT_OUT_OF_MEMORY 7
/* A failure that could not be fully undone: the notice names what is left and where the
   originals are kept. */
#define LUMVEX_RESULT_RESTORE_FAILED 8
/* Another patch is being applied to the installation folder right now; nothing was
   changed. */
#define LUMVEX_RESULT_BUSY 9

int32_t LumvexApplyPatch(const char* command_line, LumvexCallback callback, uint32_t wait_flag);

#ifdef __cplusplus
}
#endif

#endif /* LUMVEX_ENGINE_H_ */
