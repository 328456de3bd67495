// The engine as start-up leaves it, over a scratch folder: buffers, CRC
// table, signatures and message buffer prepared; drive D: mapped to a fresh
// folder with the own file D:\SETUP.EXE; the destination D:\Setup; every
// script of the host layer reset. Tests drive the engine through it.
#pragma once
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "platform/host_script.h"
#include "support/zip_writer.h"

// Runs `step` under a recovery point as a run would; -1 when it returned,
// otherwise the code of the exit that came back. An exit jumps over the
// step's frames without destructors: the step must own nothing on the heap.
int Guarded(const std::function<void()>& step);

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The host path of a path relative to the scratch folder.
    std::string Host(const std::string& relative) const;
    void Put(const std::string& relative, const ByteVector& bytes) const;
    ByteVector Get(const std::string& relative) const;
    bool Exists(const std::string& relative) const;
    bool IsFolder(const std::string& relative) const;
    // Every file and folder under the scratch folder, relative, sorted.
    std::vector<std::string> Tree(const std::string& relative = "") const;

    // Writes `archive` behind `offset` bytes of stub into D:\SETUP.EXE,
    // records the offset in sfxRecord and opens the file as start-up does.
    void UseArchive(const ByteVector& archive, uint32_t offset = 0);
    // Where the engine stands in the open archive: the file's position less
    // the bytes read ahead and not yet taken.
    int32_t ArchivePosition();
    // A spanned set under the scratch folder: `set`/disk1, disk2, ... each
    // labelled "PKBACK# 00n" and holding its part; in the exe form the first
    // part follows `offset` bytes of stub, in the zip form the first disk
    // also holds the stub as SETUP.EXE.
    void WriteDiskSet(const std::string& set, const std::vector<ByteVector>& parts, bool exeParts,
                      uint32_t offset = 0) const;
    // Drive A: (removable) with disk 1 of `set` in it, the own file
    // A:\SETUP.EXE, and the engine set up for a spanned archive.
    void UseDiskSet(const std::string& set, bool exeParts, uint32_t offset = 0);
    // From now on a "Please insert disk N" prompt is answered by putting
    // disk N of `set` into drive A: and OK, or Cancel when there is none;
    // the overwrite question is answered No (the file is kept).
    void SwapDisksOnRequest(const std::string& set);

    // A run as the Unzip command makes it (counters cleared first).
    int Run();

    // The texts of the boxes shown so far.
    std::vector<std::string> BoxTexts() const;

    std::string root;
};

std::string ReadErrorText(int code, const std::string& ownPath = "D:\\SETUP.EXE");
