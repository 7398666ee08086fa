#pragma once
// Helpers shared by the fuzz targets: a failed invariant aborts, so libFuzzer
// keeps the input; images live on the heap so that the address checker sees
// any byte read or written just outside them.
#include "DeviceImage.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#define FUZZ_CHECK(cond, ...)                                                                                          \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond);                          \
            std::fprintf(stderr, "" __VA_ARGS__);                                                                      \
            std::fprintf(stderr, "\n");                                                                                \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

namespace fuzz {

inline std::unique_ptr<DeviceImage> NewImage(std::uint8_t fill = 0)
{
    auto image = std::make_unique<DeviceImage>();
    image->fill(fill);
    return image;
}

// How the bytes of an input become a whole image.
enum class Fill { Repeat, PadFF, PadZero };

// The input laid from address 0: repeated over the whole image, or once and
// padded with erased (0xFF) or cleared memory.
inline void FillImage(DeviceImage &image, const std::uint8_t *data, std::size_t size, Fill fill)
{
    if (size == 0 || fill != Fill::Repeat) {
        image.fill(fill == Fill::PadZero ? 0x00 : 0xFF);
        std::copy_n(data, std::min<std::size_t>(size, image.size()), image.begin());
        return;
    }
    for (std::size_t a = 0; a < image.size(); a += size)
        std::copy_n(data, std::min(size, image.size() - a), image.begin() + static_cast<std::ptrdiff_t>(a));
}

// The input laid again at `address`, cut at the image end.
inline void PlaceAt(DeviceImage &image, int address, const std::uint8_t *data, std::size_t size)
{
    if (address < 0 || address >= kImageSize)
        return;
    const std::size_t room = static_cast<std::size_t>(kImageSize - address);
    std::copy_n(data, std::min(size, room), image.begin() + address);
}

inline const char *Utf8(const QString &s)
{
    static thread_local QByteArray buffer;
    buffer = s.toUtf8();
    return buffer.constData();
}

} // namespace fuzz
