// The symbol table: a binary search tree of module and public names and a list of module
// records, all in pages of the store; it decides name clashes (the first entry wins), sizes
// and fills the new dictionary, and caches the blocks of the dictionary in use for lookups.
#pragma once
#include <array>
#include <cstdint>

#include "librarian/file_layer.h"
#include "librarian/reporter.h"
#include "librarian/vm_store.h"

namespace librarian {

struct ItemRef {
    PageHandle page = 0;
    uint8_t index = 0;  // word index inside the page
    bool operator==(const ItemRef&) const = default;
};

enum class NameResult { NAME_NEW, NAME_TAKEN };
enum class LookupResult { Found, NotFound, FileError };
enum class InsertResult { INSERTED, ALREADY_PRESENT, DICT_FULL };

using CountedName = std::array<uint8_t, 256>;

// What the walk in name order feeds the cross-reference listing: a line for each name with its
// module, then the per-module part once all names are through.
class NameListener {
public:
    virtual ~NameListener() = default;
    virtual void listName(const uint8_t* name, const uint8_t* moduleName) = 0;
    virtual void listModules() = 0;
};

class SymbolTable {
public:
    SymbolTable(VmStore& vm, FileLayer& files, Reporter& report) : vm_(vm), files_(files), report_(report) {}

    NameResult addModuleName(const uint8_t* moduleName, int32_t position);
    NameResult addPublicName(const uint8_t* name);
    void setModuleSize(uint32_t size);
    const CountedName& definerName() const { return definerName_; }

    uint32_t nameCount() const { return nameCount_; }
    uint32_t nameLength() const { return nameLength_; }

    void setupDictionary(uint16_t file, uint32_t dictOffset, uint16_t blocks, uint16_t pageShift);
    // The block count of the dictionary in use: more than setupDictionary gave when a new
    // dictionary filled up and was built again.
    uint16_t dictionaryBlocks() const { return dictBlocks_; }
    LookupResult dictLookup(const uint8_t* name, int32_t& position, uint16_t& status);
    InsertResult dictInsert(const uint8_t* name, uint16_t page);

    // listing may be null (no listing), newLibrarySlot 0 (no new dictionary).
    void walkNames(NameListener* listing, uint16_t newLibrarySlot);

    // Module records in the order they entered, for the listing.
    struct ModuleInfo {
        CountedName name{};
        uint32_t position = 0;
        uint32_t size = 0;
        ItemRef firstSymbol;
    };
    ItemRef firstModule() const;
    // Reads the record at cursor and moves cursor to the next one; false after the last.
    bool readModule(ItemRef& cursor, ModuleInfo& info);
    // A node of a module's symbol chain: its name and the next node.
    ItemRef readChainNode(ItemRef node, CountedName& name);

private:
    NameResult findOrInsert(const uint8_t* name, ItemRef module);
    ItemRef createNode(const uint8_t* name, ItemRef module);
    void visit(ItemRef node, NameListener* listing, uint16_t newLibrarySlot);
    void writeDictionary(uint16_t newLibrarySlot);
    uint8_t* dictBlock(uint16_t block, bool create, uint16_t& status);
    bool growDictionary();
    void freeDictionaryBlocks();

    VmStore& vm_;
    FileLayer& files_;
    Reporter& report_;
    PageHandle rootPage_ = 0;
    PageHandle symbolPage_ = 0;
    PageHandle firstModulePage_ = 0, currentModulePage_ = 0;
    ItemRef currentModule_;
    uint32_t nameCount_ = 0, nameLength_ = 0;
    CountedName definerName_{};

    uint16_t dictFile_ = 0;
    uint32_t dictOffset_ = 0;
    uint16_t dictBlocks_ = 0;
    uint16_t dictShift_ = 0;
    std::array<PageHandle, 251> blockPage_{};
};

}  // namespace librarian
