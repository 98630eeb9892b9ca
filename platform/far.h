// Real-mode far addresses (segment:offset) of the virtual ZELTAR PC.
#pragma once
#include <cstdint>

namespace platform {

inline constexpr uint32_t MEMORY_SIZE = 0x100000;  // 1 MiB of real-mode address space

struct FarPtr {
    uint16_t offset = 0;
    uint16_t segment = 0;

    constexpr FarPtr() = default;
    constexpr FarPtr(uint16_t seg, uint16_t off) : offset(off), segment(seg) {}

    // 20-bit linear address; wraps at 1 MiB like an 8086.
    constexpr uint32_t linear() const { return ((uint32_t(segment) << 4) + offset) & (MEMORY_SIZE - 1); }
    constexpr bool isNull() const { return offset == 0 && segment == 0; }
    // The four bytes of a vector table entry: offset word first, then segment word.
    constexpr uint32_t packed() const { return uint32_t(segment) << 16 | offset; }
    static constexpr FarPtr fromPacked(uint32_t v) { return FarPtr(uint16_t(v >> 16), uint16_t(v)); }
    constexpr FarPtr plus(uint16_t bytes) const { return FarPtr(segment, uint16_t(offset + bytes)); }

    friend constexpr bool operator==(FarPtr a, FarPtr b) { return a.offset == b.offset && a.segment == b.segment; }
};

// The interrupt vector table entry of vector n lives at 0000:(n * 4).
constexpr FarPtr vectorSlot(uint8_t n) { return FarPtr(0, uint16_t(n * 4)); }

}  // namespace platform
