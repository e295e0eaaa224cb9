// Fuzz target: any bytes given to `piar l`, `piar t` and `piar x` must end in success or a clean
// error, never a crash, and extraction must write nothing outside its target directory.

#include "packer/archive/ArchiveExtractor.h"
#include "packer/archive/ArchiveLister.h"
#include "packer/archive/ArchiveTester.h"
#include "packer/base/PiarError.h"
#include "tests/packer/fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    piarfuzz::MemoryFile archive("archive", data, size);
    std::ostringstream listing;
    try {
        piar::listArchive(archive.path(), listing);
    } catch (const piar::PiarError&) {}
    try {
        piar::testArchive(archive.path());
    } catch (const piar::PiarError&) {}
    ScratchDir sandbox;
    const std::string target = sandbox.path() + "/out";
    std::ostringstream leftOut;
    try {
        piar::extractArchive(archive.path(), target, leftOut);
    } catch (const piar::PiarError&) {}
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.path())) {
        if (entry.path().filename() != "out") {
            std::fprintf(stderr, "extraction wrote outside its directory: %s\n", entry.path().c_str());
            std::abort();
        }
    }
    return 0;
}
