// The two lists the command fills, both in blocks of the paged store: the files to add, in
// the order given, and the module operations, sorted by the module's offset in the old library.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "librarian/vm_store.h"

namespace librarian {

inline constexpr uint16_t MODULE_DELETE = 2;
inline constexpr uint16_t MODULE_EXTRACT = 4;

class AddList {
public:
    explicit AddList(VmStore& vm) : vm_(vm) {}
    void reset() { first_ = current_ = 0; }
    void append(std::string_view path);

    // Walks the entries in order: cursor starts with begin().
    struct Cursor {
        PageHandle block = 0;
        uint16_t word = 2;
    };
    Cursor begin() const { return Cursor{first_, 2}; }
    bool next(Cursor& cursor, std::string& path);

private:
    VmStore& vm_;
    PageHandle first_ = 0, current_ = 0;
};

class OperationList {
public:
    explicit OperationList(VmStore& vm) : vm_(vm) {}
    void reset() { headBlock_ = headPos_ = 0; currentBlock_ = 0; }
    // Adds the operation bits for the module at offset: one entry per module, kept in order.
    void add(int32_t offset, uint16_t bits);
    // Takes the first entry off the list; false when the list is empty.
    bool takeFirst(int32_t& offset, uint16_t& bits);
    // Each entry in order, left on the list.
    template <class Visit>
    void forEach(Visit visit) {
        for (Ref at{headBlock_, headPos_}; at.block != 0;) {
            int32_t offset = 0;
            uint16_t bits = 0;
            at = read(at, offset, bits);
            visit(offset, bits);
        }
    }
    bool empty() const { return headBlock_ == 0; }

private:
    struct Ref {
        PageHandle block = 0;
        uint16_t pos = 0;
    };
    Ref store(int32_t offset, uint16_t bits, Ref next);
    Ref read(Ref entry, int32_t& offset, uint16_t& bits);  // gives the next entry

    VmStore& vm_;
    PageHandle headBlock_ = 0;
    uint16_t headPos_ = 0;
    PageHandle currentBlock_ = 0;
};

}  // namespace librarian
