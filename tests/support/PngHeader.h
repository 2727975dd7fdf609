#pragma once
// The first octets of a PNG image of any announced size: the signature and
// an 8-bit grey IHDR (CRC not set; the decoder checks none). Enough for a
// decoder to judge the size before it reads any pixel.

#include <cstdint>
#include <string>

inline std::string pngHeaderOnly(uint32_t width, uint32_t height)
{
    const auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    return std::string("\x89PNG\r\n\x1A\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) +
           std::string("\x08\x00\x00\x00\x00", 5) + be32(0) + be32(0) + "IEND" + be32(0);
}
