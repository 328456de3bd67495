// Fuzz target: a whole extraction run over arbitrary archive bytes, plain or
// spanned over two disks, with every question answered, into a scratch
// folder that nothing may leave.
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>
#include <string>

#include "support/walk_harness.h"

namespace {

// A memory file system where there is one: every run makes and removes its
// folders, which is most of its time on a disk. run.sh removes the folder
// once the process has ended.
const std::string& Scratch() {
    static const std::string scratch = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                       "/lumbra-fuzz-walk-" + std::to_string(getpid());
    return scratch;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int result = RunWalkOnce(data, size, Scratch());
    if (result < 0 || result > 2)
        __builtin_trap();
    return 0;
}
