# shellcheck shell=bash disable=SC2154  # $scratch comes from the script that sources this
# The file system that bench/in_place.sh applies in: a sparse ext4 image loop-mounted in
# $scratch/apply-fs (the run's own folder) for one data set, so that nothing else writes
# to it while its used space is polled. Mounted with discard, so that deleted files give
# their space back to the image's file system; the loop device bypasses the page cache
# of the image file (direct I/O), so flushes reach the disk as they would on a real one.
# Needs root. With LUMVEX_BENCH_APPLY_DIR set, that folder is used as it is, without any
# mount.

apply_root=""
apply_image="$scratch/apply-fs.img"
apply_loop=""

# mount_apply_fs OLD_TREE_BYTES NEW_TREE_BYTES: makes and mounts a file system with room
# for the old tree, a staged copy of the new tree and a second one, and sets $apply_root.
mount_apply_fs() {
    if [[ -n "${LUMVEX_BENCH_APPLY_DIR:-}" ]]; then
        apply_root=$LUMVEX_BENCH_APPLY_DIR
        mkdir -p "$apply_root"
        return 0
    fi
    local mib=$((($1 + 2 * $2) / (1 << 20) + 1024))
    truncate -s "${mib}M" "$apply_image"
    # Inode tables and journal are written now, not by a background thread during applies.
    mkfs.ext4 -q -F -m 0 -T largefile -E lazy_itable_init=0,lazy_journal_init=0 "$apply_image"
    apply_loop=$(losetup --find --show --direct-io=on "$apply_image")
    apply_root="$scratch/apply-fs"
    mkdir -p "$apply_root"
    mount -o discard "$apply_loop" "$apply_root"
}

# Unmounts and removes the file system of mount_apply_fs, if it made one.
unmount_apply_fs() {
    if [[ -n "$apply_loop" ]]; then
        umount "$apply_root" || true
        losetup -d "$apply_loop" || true
        apply_loop=""
    fi
    rm -f "$apply_image"
}
