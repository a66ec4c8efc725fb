// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a file written over in place and cut short by a power cut holds only what the old
// file or the new one had at each place: some of its blocks written, the rest not yet, never
// bytes of neither. Usage: byte_mix FILE OLD NEW (exit 0: so; 1: a byte of neither, said where).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<char> Contents(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: byte_mix FILE OLD NEW\n");
        return 2;
    }
    const std::vector<char> file = Contents(argv[1]);
    const std::vector<char> old = Contents(argv[2]);
    const std::vector<char> made = Contents(argv[3]);
    if (file.size() != old.size() && file.size() != made.size()) {
        std::printf("%zu bytes, neither the old length nor the new\n", file.size());
        return 1;
    }
    for (std::size_t at = 0; at < file.size(); ++at) {
        const bool wasOld = at < old.size() && file[at] == old[at];
        const bool isNew = at < made.size() && file[at] == made[at];
        if (!wasOld && !isNew) {
            std::printf("byte %zu is neither the old file's nor the new one's\n", at);
            return 1;
        }
    }
    return 0;
}
