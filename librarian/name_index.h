// The names of the symbol tree in name order, kept beside the tree: a new name finds the node it
// hangs from without walking the tree's pages. In a binary search tree that only grows, a new
// name hangs from one of its two neighbours in name order: below the smaller one on the right
// when that has no right child, otherwise below the larger one on the left.
#pragma once
#include <cstdint>
#include <set>
#include <string>

#include "librarian/library_format.h"
#include "librarian/item_ref.h"

namespace librarian {

class NameIndex {
public:
    struct Place {
        bool taken = false;   // the name is in the tree already
        ItemRef module;       // when taken: the module record of its node
        ItemRef parent;       // when new: the node it hangs from (none for the first name)
        bool left = false;    // ... on that node's left
    };

    // Where the counted name is in the tree, or where it goes.
    Place find(const uint8_t* name) const;
    // The node of a new name at the place find gave for it.
    void add(const uint8_t* name, ItemRef node, ItemRef module, const Place& place);

private:
    struct Entry {
        std::string name;  // counted
        ItemRef node, module;
        mutable bool hasLeft = false, hasRight = false;
    };
    struct Order {
        using is_transparent = void;
        static const uint8_t* of(const Entry& e) { return reinterpret_cast<const uint8_t*>(e.name.data()); }
        static const uint8_t* of(const uint8_t* name) { return name; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return compareNames(of(a), of(b)) < 0;
        }
    };
    std::set<Entry, Order> entries_;
};

}  // namespace librarian
