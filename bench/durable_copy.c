// SPDX-License-Identifier: GPL-3.0-or-later
/* The least a durable transfer must do, for the benchmarks to measure morvane-cli against:
 * a nameless new file beside the output (named where the file system cannot do without), the
 * base copied into it by the kernel (through a buffer where it cannot), the block
 * written over it, the file flushed, named, renamed into place and the folder flushed.
 * Usage: durable_copy BASE SOURCE SOURCE_OFFSET BASE_OFFSET OUTPUT [reads]
 * With `reads`, it also reads what morvane-cli reads where stamps may miss a change (FUSE,
 * sticks, shares): the base copied through a buffer, read once more after the flush, and the
 * result read back from the disk before the rename.
 * The output's folder is "." (the benchmarks run there). No error is reported beyond the
 * exit status: it is a yardstick, not a tool. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { BlockLength = 18093 };

static char buffer[1 << 20];

/* Reads all of `fd`'s `length` bytes once; false where they cannot all be read. */
static int ReadsWhole(int fd, off_t length)
{
    for (off_t at = 0; at < length;) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, at);
        if (got <= 0)
            return 0;
        at += got;
    }
    return 1;
}

int main(int argc, char** argv)
{
    if (argc != 6 && !(argc == 7 && strcmp(argv[6], "reads") == 0))
        return 2;
    const int sameReads = argc == 7;
    const int base = open(argv[1], O_RDONLY | O_CLOEXEC);
    const int source = open(argv[2], O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (base < 0 || source < 0 || fstat(base, &status) != 0)
        return 1;
    char block[BlockLength];
    if (pread(source, block, BlockLength, atol(argv[3])) != BlockLength)
        return 1;
    /* Named from the start where there is no O_TMPFILE (FUSE). */
    int out = open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    const int nameless = out >= 0;
    if (!nameless)
        out = open(".durable_copy.tmp", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0)
        return 1;
    for (off_t left = status.st_size; left > 0;) {
        ssize_t copied = sameReads ? -1 : copy_file_range(base, NULL, out, NULL, (size_t)left, 0);
        if (copied < 0) { /* the kernel cannot copy between these files */
            copied = read(base, buffer, left < (off_t)sizeof buffer ? (size_t)left : sizeof buffer);
            if (copied > 0 && write(out, buffer, (size_t)copied) != copied)
                return 1;
        }
        if (copied <= 0)
            return 1;
        left -= copied;
    }
    if (pwrite(out, block, BlockLength, atol(argv[4])) != BlockLength || fsync(out) != 0)
        return 1;
    if (sameReads) {
        posix_fadvise(out, 0, 0, POSIX_FADV_DONTNEED);
        if (!ReadsWhole(base, status.st_size) || !ReadsWhole(out, status.st_size))
            return 1;
    }
    char procPath[64];
    snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", out);
    if ((nameless && linkat(AT_FDCWD, procPath, AT_FDCWD, ".durable_copy.tmp", AT_SYMLINK_FOLLOW) != 0) ||
        close(out) != 0 || rename(".durable_copy.tmp", argv[5]) != 0)
        return 1;
    const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return folder >= 0 && fsync(folder) == 0 ? 0 : 1;
}
