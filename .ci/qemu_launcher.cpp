// Starts the cross-built tirk under qemu-user, for the end-to-end tests of a
// cross build: without binfmt_misc the kernel cannot exec an aarch64 binary,
// and a shell script in its place would add messages of its own (about a
// removed working directory, say) to what the tests compare. Built for the
// build machine by .ci/steps/aarch64.sh with QEMU, SYSROOT and TIRK defined.
#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<char*> words = {const_cast<char*>(QEMU), const_cast<char*>("-L"),
                                const_cast<char*>(SYSROOT), const_cast<char*>(TIRK)};
    for (int i = 1; i < argc; ++i)
        words.push_back(argv[i]);
    words.push_back(nullptr);
    execv(QEMU, words.data());
    std::perror(QEMU);
    return 127;
}
