// What a device did, kept in order for a test that asks for it (Config::keepRecords) and not at
// all otherwise: a station runs for months, and nothing it does may grow with running time.
#pragma once
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace machine {

template <class Item>
class Record {
public:
    // `what` names the record in the message of a read that was not asked for.
    Record(bool keep, const char* what) : keep_(keep), what_(what) {}
    void add(Item item) {
        if (keep_) items_.push_back(std::move(item));
    }
    // Everything added since boot. A test that forgot to ask gets an error, not an empty
    // record that would pass for "nothing happened".
    const std::vector<Item>& items() const {
        if (!keep_) throw std::logic_error(std::string(what_) + " are kept only when machine::Config::keepRecords is set");
        return items_;
    }

private:
    bool keep_;
    const char* what_;
    std::vector<Item> items_;
};

}  // namespace machine
