// Replays the record-walk fuzz target's seeds and the cases it once failed
// on (tests/fuzz/regressions/record_walk), each named for the fault it found:
// every one must end its run with a result, inside the sandbox.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "support/walk_harness.h"

namespace {

std::string FuzzFolder() {
    std::string here = __FILE__; // .../tests/unit/fuzz_regressions_test.cpp
    return here.substr(0, here.rfind("/unit/")) + "/fuzz";
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> files;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* item = readdir(dir))
            if (item->d_name[0] != '.')
                files.push_back(folder + "/" + item->d_name);
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzRegressions, RecordWalkCasesEndCleanly) {
    std::vector<std::string> cases = FilesIn(FuzzFolder() + "/regressions/record_walk");
    std::vector<std::string> seeds = FilesIn(FuzzFolder() + "/seeds/record_walk");
    ASSERT_FALSE(cases.empty());
    ASSERT_FALSE(seeds.empty());
    cases.insert(cases.end(), seeds.begin(), seeds.end());
    std::string scratch = "/tmp/lumbra-fuzz-replay-" + std::to_string(getpid());
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        std::ifstream file(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        int result = RunWalkOnce(bytes.data(), bytes.size(), scratch);
        EXPECT_GE(result, 0);
        EXPECT_LE(result, 2);
    }
    std::string remove = "rm -rf " + scratch;
    EXPECT_EQ(system(remove.c_str()), 0);
}

} // namespace
