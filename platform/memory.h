// Machine memory: bytes, words and typed views of records placed in the 1 MiB address space.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/far.h"

namespace platform {

static_assert(std::endian::native == std::endian::little, "machine records are little-endian");

// Thrown when a program touches memory outside the address space (a record that would
// run past 1 MiB). The runner reports it as a machine fault.
struct MemoryFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Memory {
public:
    virtual ~Memory() = default;
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    // The whole address space; MEMORY_SIZE bytes. Plain memory accesses are not safe points:
    // no interrupt is delivered in between, exactly like a load or store on the real CPU.
    uint8_t* base() { return base_; }
    const uint8_t* base() const { return base_; }

    uint8_t readByte(FarPtr p) const { return base()[p.linear()]; }
    void writeByte(FarPtr p, uint8_t v) { base()[p.linear()] = v; }
    uint16_t readWord(FarPtr p) const {
        const uint8_t* b = base();
        return uint16_t(b[p.linear()] | b[p.plus(1).linear()] << 8);
    }
    void writeWord(FarPtr p, uint16_t v) {
        uint8_t* b = base();
        b[p.linear()] = uint8_t(v);
        b[p.plus(1).linear()] = uint8_t(v >> 8);
    }
    FarPtr readFar(FarPtr p) const { return FarPtr(readWord(p.plus(2)), readWord(p)); }
    void writeFar(FarPtr p, FarPtr v) {
        writeWord(p, v.offset);
        writeWord(p.plus(2), v.segment);
    }

    // A pointer to `size` contiguous bytes at p; throws MemoryFault if they would run past 1 MiB.
    uint8_t* span(FarPtr p, std::size_t size) {
        if (std::size_t(p.linear()) + size > MEMORY_SIZE)
            throw MemoryFault("memory access past the end of the address space at linear " +
                              std::to_string(p.linear()));
        return base() + p.linear();
    }
    const uint8_t* span(FarPtr p, std::size_t size) const {
        return const_cast<Memory*>(this)->span(p, size);
    }

    // A record of type T placed at p. T must be a packed, trivially copyable record whose
    // multi-byte fields are little-endian (the host is x86-64, so native integers are).
    template <class T>
    T* at(FarPtr p) {
        static_assert(std::is_trivially_copyable_v<T>);
        static_assert(alignof(T) == 1, "records in machine memory must be packed");
        return reinterpret_cast<T*>(span(p, sizeof(T)));
    }

protected:
    // `base` holds MEMORY_SIZE bytes for as long as this memory lasts. Every access goes
    // through it directly: a memory access is as cheap as it is on the real CPU.
    explicit Memory(uint8_t* base) : base_(base) {}

private:
    uint8_t* base_;
};

// A typed far pointer: the address of a T in machine memory.
template <class T>
class Far {
public:
    Far() = default;
    Far(Memory& mem, FarPtr addr) : mem_(&mem), addr_(addr) {}

    T* get() const { return mem_->template at<T>(addr_); }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    FarPtr address() const { return addr_; }
    explicit operator bool() const { return mem_ != nullptr && !addr_.isNull(); }

private:
    Memory* mem_ = nullptr;
    FarPtr addr_{};
};

}  // namespace platform
