// The names of the symbol tree in name order, kept beside the tree: a new name finds the node it
// hangs from without walking the tree's pages. In a binary search tree that only grows, a new
// name hangs from one of its two neighbours in name order: below the smaller one on the right
// when that has no right child, otherwise below the larger one on the left.
#pragma once
#include <cstdint>
#include <map>
#include <memory_resource>
#include <string>
#include <string_view>

#include "librarian/item_ref.h"

namespace librarian {

class NameIndex {
    struct Node {
        ItemRef node, module;
        bool hasLeft = false, hasRight = false;
    };
    // Keyed by the name with its Latin letters folded: then the order of the keys' bytes is the
    // librarian's name order (a prefix first). Names are only ever added, so their nodes come
    // from one growing arena, given back all at once.
    using Names = std::pmr::map<std::pmr::string, Node, std::less<>>;

public:
    struct Place {
        bool taken = false;  // the name is in the tree already
        ItemRef module;      // when taken: the module record of its node
        ItemRef parent;      // when new: the node it hangs from (none for the first name)
        bool left = false;   // ... on that node's left
        std::string key;
        Names::iterator larger;
    };

    // Where the counted name is in the tree, or where it goes.
    Place find(const uint8_t* name);
    // The node of a new name at the place find gave for it.
    void add(ItemRef node, ItemRef module, const Place& place);

private:
    std::pmr::monotonic_buffer_resource arena_;
    Names names_{&arena_};
};

}  // namespace librarian
