// An item in a page of the store: the page's handle and the item's word index in it (its byte
// offset / 2). The symbol table's nodes and module records are referred to this way.
#pragma once
#include <cstdint>

#include "librarian/vm_store.h"

namespace librarian {

struct ItemRef {
    PageHandle page = 0;
    uint8_t index = 0;  // word index inside the page
    bool operator==(const ItemRef&) const = default;
};

}  // namespace librarian
