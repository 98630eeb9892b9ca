#include "librarian/name_index.h"

#include <iterator>

#include "librarian/library_format.h"

namespace librarian {

NameIndex::Place NameIndex::find(const uint8_t* name) {
    Place place;
    place.key.resize(name[0]);
    for (unsigned i = 0; i < name[0]; ++i) place.key[i] = static_cast<char>(foldLatin(name[1 + i]));
    // Names often come in ascending order: a name after the last one needs no search.
    const std::string_view key = place.key;
    const bool last = !names_.empty() && std::prev(names_.end())->first < key;
    place.larger = last ? names_.end() : names_.lower_bound(key);
    if (place.larger != names_.end() && place.larger->first == key) {
        place.taken = true;
        place.module = place.larger->second.module;
        return place;
    }
    if (place.larger != names_.begin()) {
        const Node& smaller = std::prev(place.larger)->second;
        if (!smaller.hasRight) {
            place.parent = smaller.node;
            return place;
        }
    }
    if (place.larger != names_.end()) {
        place.parent = place.larger->second.node;
        place.left = true;
    }
    return place;
}

void NameIndex::add(ItemRef node, ItemRef module, const Place& place) {
    auto added = names_.emplace_hint(place.larger, std::string_view(place.key), Node{node, module});
    if (place.parent.page == 0) return;
    // the parent is the new name's neighbour on the side it hangs from
    Node& parent = (place.left ? std::next(added) : std::prev(added))->second;
    (place.left ? parent.hasLeft : parent.hasRight) = true;
}

}  // namespace librarian
