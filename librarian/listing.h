// The cross-reference listing: every name in name order with its module, two entries to a
// line with dot leaders, then every module with its offset, size and the names it defines.
#pragma once
#include <cstdint>

namespace librarian {

class Librarian;

class Listing {
public:
    explicit Listing(Librarian& lib) : lib_(lib) {}

    uint16_t openListing();
    void listName(const uint8_t* name, const uint8_t* moduleName);
    void listModules();

private:
    void writeRepeated(uint8_t character, unsigned count);
    unsigned writeCountedName(const uint8_t* counted);
    void write(const char* text);
    void writeHex(uint32_t value);

    Librarian& lib_;
    uint16_t slot_ = 0;
    unsigned symbolColumn_ = 0;
    unsigned moduleColumn_ = 0;
};

}  // namespace librarian
