// Fuzz target: whatever the input, every level must write an archive that libarchive decodes back
// to exactly the input. The first byte picks the level and how often the rest is repeated, so
// inputs also grow past the 128 KiB dictionary used here and make the window slide.

#include "packer/archive/ArchiveTester.h"
#include "packer/base/PiarError.h"
#include "packer/format/ArchiveWriter.h"
#include "packer/format/OutputFile.h"
#include "tests/packer/fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int level = 1 + (data[0] & 7) % 5;
    const unsigned copies = 1 + 2 * (data[0] >> 3);  // up to 63 copies
    std::vector<std::uint8_t> input;
    for (unsigned i = 0; i < copies && input.size() < (600u << 10); ++i) {
        input.insert(input.end(), data + 1, data + size);
        if (!input.empty() && i % 3 == 2)
            input[input.size() / 2] ^= static_cast<std::uint8_t>(i);  // near, not exact, repeats
    }
    piarfuzz::MemoryFile source("source", input.data(), input.size());
    piarfuzz::MemoryFile archive("archive", nullptr, 0);
    try {
        piar::OutputFile out(piar::FileDescriptor(::dup(archive.fd())), archive.path());
        piar::ArchiveWriter writer(out);
        writer.writeStart();
        writer.addFile("data", source.path(), level, 1, 128u << 10);
        writer.writeEnd();
        out.commit();
        piar::testArchive(archive.path(), {{"data", source.path()}});
    } catch (const piar::PiarError& e) {
        std::fprintf(stderr, "round trip failed at -m%d for %zu bytes: %s\n", level, input.size(), e.what());
        std::abort();
    }
    return 0;
}
