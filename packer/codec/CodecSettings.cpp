#include "packer/codec/CodecSettings.h"

namespace piar {

CodecSettings CodecSettings::forLevel(int level)
{
    constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;
    switch (level) {
    case 1:
        return {16 * MiB, 8 * MiB, true, 8, false, 1 * MiB, 64 * KiB, {16, 4, 32, 0, 5, 8}, {}, {}};
    case 2:
        return {16 * MiB, 8 * MiB, true, 8, false, 1 * MiB, 128 * KiB, {17, 12, 64, 16, 6, 16}, {}, {}};
    case 3:
        return {16 * MiB, 8 * MiB, true, 8, false, 1 * MiB, 128 * KiB, {17, 32, 128, 64, 7, 32}, {}, {}};
    case 4:
        return {32 * MiB, 8 * MiB, true, 2, true, 512 * KiB, 0, {}, {24 * MiB, 21, 16, 32, 8}, {32, 1024, 8}};
    default:
        return {64 * MiB, 8 * MiB, true, 2, true, 512 * KiB, 0, {}, {48 * MiB, 22, 32, 64, 8}, {64, 2048, 8}};
    }
}

}  // namespace piar
