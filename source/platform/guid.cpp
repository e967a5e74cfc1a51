// Platform::generateGuid: CoCreateGuid on Windows, the random source natively, in GUID layout; the
// FObject identity is made with it at load. Guarded by tests/unit/class_identity_test.cpp and
// tests/loadcycles (CoCreateGuid failing at load).
#include "platform/platform.h"

#include <cstring>

#if defined(_WIN32)
#include <objbase.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace Korvane::Platform {

#if defined(_WIN32)

bool generateGuid(std::uint8_t (&out)[16]) noexcept {
    GUID guid;
    if (FAILED(CoCreateGuid(&guid))) return false;
    static_assert(sizeof(guid) == 16);
    std::memcpy(out, &guid, 16);
    return true;
}

#else

// Sixteen bytes from the operating system's random source with the version-4 bits set as a
// random GUID has them: version nibble 4 in Data3 (byte 7 in memory), variant 10xx in byte 8.
bool generateGuid(std::uint8_t (&out)[16]) noexcept {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::uint8_t bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != sizeof bytes) return false;
    bytes[7] = static_cast<std::uint8_t>((bytes[7] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::memcpy(out, bytes, 16);
    return true;
}

#endif

}  // namespace Korvane::Platform
