#pragma once
// The version block each program embeds, found again in the executable file at run time.
// Layout follows the fixed file-information block: two 32-bit halves of the file version.

#include <cstdint>

struct ZorVersionBlock
{
    uint32_t signature;     // kZorVersionSignature
    uint32_t structVersion; // 0x00010000
    uint32_t fileVersionMS; // major << 16 | minor
    uint32_t fileVersionLS; // release << 16 | build
    uint32_t productVersionMS;
    uint32_t productVersionLS;
};

inline constexpr uint32_t kZorVersionSignature = 0xFEEF04BDu;
// The ELF section the block lives in.
inline constexpr const char *kZorVersionSection = ".zorver";
