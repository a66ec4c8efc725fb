// SPDX-License-Identifier: GPL-3.0-or-later
/* The least a durable transfer must do, for the benchmarks to measure morvane-cli against:
 * a nameless new file beside the output (named where the file system cannot do without), the
 * base copied into it by the kernel (through a buffer where it cannot), the block
 * written over it, the file flushed, named, renamed into place and the folder flushed.
 * Usage: durable_copy BASE SOURCE SOURCE_OFFSET BASE_OFFSET OUTPUT [reads | checked | in-place [compared]]
 * With `reads`, it also reads what morvane-cli reads where stamps may miss a change (FUSE,
 * sticks, shares): the base copied through a buffer, its pages dropped and read once more
 * after the flush (from the file system, as it holds it now), and the result read back from
 * the disk before the rename. With `checked`, it reads the result back
 * from the disk before the rename and compares it with what was meant (the base read again, and
 * the block): the least a run can do that knows what it saved, where stamps are trusted.
 * With `in-place`, it writes an existing output over in place with each byte written twice at
 * most: the old contents kept aside in a nameless file, the output's length set, the base
 * copied straight over it up to the block, the block, the rest, the output flushed and read
 * back from the disk. With `compared` too, what is read back is compared with what was meant
 * (the base read again, and the block), as a check must: the least a run can do that knows
 * what it saved.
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

static char expected[1 << 20];

/* Whether `fd` reads as `base` with `block` at `blockOffset`, `length` bytes in all. */
static int ReadsAs(int fd, int base, off_t length, const char* block, off_t blockOffset)
{
    for (off_t at = 0; at < length;) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, at);
        if (got <= 0 || pread(base, expected, (size_t)got, at) != got)
            return 0;
        for (off_t i = blockOffset > at ? blockOffset : at; i < at + got && i < blockOffset + BlockLength; ++i)
            expected[i - at] = block[i - blockOffset];
        if (memcmp(buffer, expected, (size_t)got) != 0)
            return 0;
        at += got;
    }
    return 1;
}

/* Copies `length` bytes of `from` at `offset` to `to` at the same offset, by the kernel. */
static int CopyRange(int from, int to, off_t offset, off_t length)
{
    off_t in = offset, out = offset;
    while (length > 0) {
        const ssize_t copied = copy_file_range(from, &in, to, &out, (size_t)length, 0);
        if (copied <= 0)
            return 0;
        length -= copied;
    }
    return 1;
}

static int InPlace(int base, off_t length, const char* block, off_t blockOffset, const char* outputPath,
                   int compared)
{
    const int output = open(outputPath, O_RDWR | O_CLOEXEC);
    struct stat old;
    if (output < 0 || fstat(output, &old) != 0)
        return 1;
    const int aside = open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (aside < 0 || !CopyRange(output, aside, 0, old.st_size) || ftruncate(output, length) != 0 ||
        !CopyRange(base, output, 0, blockOffset) ||
        pwrite(output, block, BlockLength, blockOffset) != BlockLength ||
        !CopyRange(base, output, blockOffset + BlockLength, length - blockOffset - BlockLength) ||
        fsync(output) != 0)
        return 1;
    posix_fadvise(output, 0, 0, POSIX_FADV_DONTNEED);
    const int readBack = compared ? ReadsAs(output, base, length, block, blockOffset) : ReadsWhole(output, length);
    return readBack && close(output) == 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
    const int inPlace = argc >= 7 && strcmp(argv[6], "in-place") == 0;
    const int compared = inPlace && argc == 8 && strcmp(argv[7], "compared") == 0;
    const int checked = argc == 7 && strcmp(argv[6], "checked") == 0;
    if (argc != 6 && !(argc == 7 && (strcmp(argv[6], "reads") == 0 || checked || inPlace)) && !compared)
        return 2;
    const int sameReads = argc == 7 && !inPlace && !checked;
    const int base = open(argv[1], O_RDONLY | O_CLOEXEC);
    const int source = open(argv[2], O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (base < 0 || source < 0 || fstat(base, &status) != 0)
        return 1;
    char block[BlockLength];
    if (pread(source, block, BlockLength, atol(argv[3])) != BlockLength)
        return 1;
    if (inPlace)
        return InPlace(base, status.st_size, block, atol(argv[4]), argv[5], compared);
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
    if (sameReads || checked)
        posix_fadvise(out, 0, 0, POSIX_FADV_DONTNEED);
    if (sameReads && (posix_fadvise(base, 0, 0, POSIX_FADV_DONTNEED) != 0 || !ReadsWhole(base, status.st_size) ||
                      !ReadsWhole(out, status.st_size)))
        return 1;
    if (checked && !ReadsAs(out, base, status.st_size, block, atol(argv[4])))
        return 1;
    char procPath[64];
    snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", out);
    if ((nameless && linkat(AT_FDCWD, procPath, AT_FDCWD, ".durable_copy.tmp", AT_SYMLINK_FOLLOW) != 0) ||
        close(out) != 0 || rename(".durable_copy.tmp", argv[5]) != 0)
        return 1;
    const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return folder >= 0 && fsync(folder) == 0 ? 0 : 1;
}
