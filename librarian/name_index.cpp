#include "librarian/name_index.h"

#include <iterator>

namespace librarian {

NameIndex::Place NameIndex::find(const uint8_t* name) const {
    Place place;
    auto larger = entries_.lower_bound(name);
    if (larger != entries_.end() && compareNames(name, Order::of(*larger)) == 0) {
        place.taken = true;
        place.module = larger->module;
        return place;
    }
    if (larger != entries_.begin()) {
        auto smaller = std::prev(larger);
        if (!smaller->hasRight) {
            place.parent = smaller->node;
            return place;
        }
    }
    if (larger != entries_.end()) {
        place.parent = larger->node;
        place.left = true;
    }
    return place;
}

void NameIndex::add(const uint8_t* name, ItemRef node, ItemRef module, const Place& place) {
    auto [it, added] = entries_.insert(Entry{std::string(reinterpret_cast<const char*>(name), name[0] + 1u), node, module});
    if (!added || place.parent.page == 0) return;
    // the parent is the new name's neighbour on the side it hangs from
    auto parent = place.left ? std::next(it) : std::prev(it);
    (place.left ? parent->hasLeft : parent->hasRight) = true;
}

}  // namespace librarian
