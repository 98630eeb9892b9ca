/*
 * Records which module defines which name, and builds and searches the library's on-disk
 * dictionary. Names become nodes of a binary tree and modules become records in a chain of pages,
 * both addressed by page handle and word index. The public names added after a module belong to
 * that module until the next one is accepted. Once the names are in and the dictionary's place is
 * set, one walk in name order chains the names per module for the listing, enters them in the
 * dictionary blocks and writes those blocks out. That walk reuses the tree's left links, so names
 * must be complete before it starts. Lookups in an existing dictionary share the same block cache,
 * which setting up another dictionary empties.
 */
#include "librarian/symbol_table.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "librarian/library_format.h"

namespace librarian {

namespace {
// Node layout
constexpr unsigned N_MODULE_PAGE = 0, N_LEFT_PAGE = 2, N_RIGHT_PAGE = 4, N_MODULE_INDEX = 6,
                   N_LEFT_INDEX = 7, N_RIGHT_INDEX = 8, N_NAME = 9;
// Module record layout
constexpr unsigned M_POSITION = 0, M_SIZE = 4, M_FIRST_PAGE = 8, M_LAST_PAGE = 10,
                   M_FIRST_INDEX = 12, M_LAST_INDEX = 13, M_NAME = 14;

// Numbers are kept low byte first at byte addresses, so fields may lie at odd offsets: bytes 34 12
// (hex) read as 0x1234.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t get32(const uint8_t* p) { return get16(p) | (uint32_t{get16(p + 2)} << 16); }
void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}
// Byte 0 of a page holds the word index of its first free word, out of 256. A full page would need
// 256, which does not fit the byte, so it is held at 255. That is still seen as full, because the
// smallest node takes 5 words and the smallest module record 8.
void growFill(uint8_t* page, unsigned words) {
    unsigned fill = page[0] + words;
    page[0] = static_cast<uint8_t>(fill >= 256 ? 255 : fill);
}
}  // namespace

ItemRef SymbolTable::createNode(const uint8_t* name, ItemRef module) {
    VmStore& vm = vm_;
    // Nine bytes of fields, the count byte and the letters, rounded up to words: a name of 5
    // letters takes 15 bytes, so 8 words.
    unsigned words = (name[0] + 11u) / 2;
    uint8_t* page = nullptr;
    if (symbolPage_ != 0) {
        page = vm.vmFetch(symbolPage_, true);
        // The node must end within the page's 256 words: with 8 words needed, a fill of 248 still
        // fits and 249 does not.
        if (page[0] > 256 - words) page = nullptr;
    }
    if (page == nullptr) {
        symbolPage_ = vm.vmAlloc();
        page = vm.vmFetch(symbolPage_, false);
        // Word 0 holds the fill, so the first node of a page is at word 1. The root is the first
        // node of the first page, which is why the handle alone is kept and walkNames starts at
        // index 1.
        page[0] = 1;
        if (rootPage_ == 0) rootPage_ = symbolPage_;
    }
    // The reference takes the old fill as the node's place, so it must be made before growFill
    // moves the fill on.
    ItemRef ref{symbolPage_, page[0]};
    growFill(page, words);
    uint8_t* node = page + 2 * ref.index;
    put16(node + N_MODULE_PAGE, module.page);
    put16(node + N_LEFT_PAGE, 0);
    put16(node + N_RIGHT_PAGE, 0);
    node[N_MODULE_INDEX] = module.index;
    node[N_LEFT_INDEX] = 0;
    node[N_RIGHT_INDEX] = 0;
    std::memcpy(node + N_NAME, name, name[0] + 1u);
    vm.vmMark(symbolPage_);
    // Module names count here too, with the "!" that addModuleName puts after them, since they
    // also take up dictionary entries.
    ++nameCount_;
    nameLength_ += name[0];
    return ref;
}

// The tree's node for the name, found (or its place found) through the index instead of a walk
// down the tree's pages: only the pages of the node's parent and of the new node are touched.
NameResult SymbolTable::findOrInsert(const uint8_t* name, ItemRef module) {
    VmStore& vm = vm_;
    NameIndex::Place place = index_.find(name);
    if (place.taken) {
        // The first definition stays. The name of the module that made it is copied out, so that
        // definerName() can tell the caller who holds the name.
        const uint8_t* record = vm.vmFetch(place.module.page, true) + 2 * place.module.index;
        std::memcpy(definerName_.data(), record + M_NAME, record[M_NAME] + 1u);
        return NameResult::NAME_TAKEN;
    }
    ItemRef created = createNode(name, module);
    // A parent page of 0 means the tree was empty: the new node is the root and no link leads to
    // it.
    if (place.parent.page != 0) {
        uint8_t* node = vm.vmFetch(place.parent.page, true) + 2 * place.parent.index;
        put16(node + (place.left ? N_LEFT_PAGE : N_RIGHT_PAGE), created.page);
        node[place.left ? N_LEFT_INDEX : N_RIGHT_INDEX] = created.index;
        vm.vmMark(place.parent.page);
    }
    // The index must learn of the new node at the place just found, or the next search would miss
    // it and hang a second node on the same link.
    index_.add(created, module, place);
    return NameResult::NAME_NEW;
}

// Enters the module in the tree under its name with "!" added ("ABC" becomes "ABC!"), which keeps
// it apart from a public name ABC. On NAME_TAKEN the current module stays as it was, so public
// names added next would go to the module before it.
NameResult SymbolTable::addModuleName(const uint8_t* moduleName, int32_t position) {
    VmStore& vm = vm_;
    unsigned length = std::min<unsigned>(moduleName[0], 254);  // the reader refuses longer names
    // Fourteen bytes of fields, the count byte and the name; 5 letters give 11 words. readModule
    // steps over records with the same formula, so the two must change together.
    unsigned words = (length + 17u) / 2;
    uint8_t* page = nullptr;
    if (currentModulePage_ != 0) {
        page = vm.vmFetch(currentModulePage_, true);
        if (page[0] > 256 - words) page = nullptr;
    }
    if (page == nullptr) {
        PageHandle fresh = vm.vmAlloc();
        // The page before gets the link to the new one, in its word 1. Readers follow these links,
        // so modules come out in the order they entered.
        if (currentModulePage_ != 0) {
            uint8_t* current = vm.vmFetch(currentModulePage_, true);
            put16(current + 2, fresh);
            vm.vmMark(currentModulePage_);
        } else {
            firstModulePage_ = fresh;
        }
        page = vm.vmFetch(fresh, false);
        // Words 0 and 1 hold the fill and the link, so records start at word 2.
        page[0] = 2;
        put16(page + 2, 0);
        vm.vmMark(fresh);
        currentModulePage_ = fresh;
    }
    ItemRef record{currentModulePage_, page[0]};
    CountedName key{};
    std::memcpy(key.data(), moduleName, length + 1);
    key[0] = static_cast<uint8_t>(length + 1);
    key[length + 1] = '!';
    // The fill has not grown yet, so when the name is taken the next module uses the same place. A
    // page just added may then stay empty for a while, which readModule allows for.
    if (findOrInsert(key.data(), record) == NameResult::NAME_TAKEN) return NameResult::NAME_TAKEN;
    currentModule_ = record;
    // Fetched again rather than kept from above, since findOrInsert has fetched other pages in
    // between.
    page = vm.vmFetch(record.page, true);
    growFill(page, words);
    uint8_t* r = page + 2 * record.index;
    put32(r + M_POSITION, static_cast<uint32_t>(position));
    put32(r + M_SIZE, 0);
    put16(r + M_FIRST_PAGE, 0);
    put16(r + M_LAST_PAGE, 0);
    r[M_FIRST_INDEX] = 0;
    r[M_LAST_INDEX] = 0;
    std::memcpy(r + M_NAME, moduleName, length + 1);
    vm.vmMark(record.page);
    return NameResult::NAME_NEW;
}

NameResult SymbolTable::addPublicName(const uint8_t* name) { return findOrInsert(name, currentModule_); }

void SymbolTable::setModuleSize(uint32_t size) {
    // Before the first accepted module there is no record to hold a size.
    if (currentModule_.page == 0) return;
    uint8_t* r = vm_.vmFetch(currentModule_.page, true) + 2 * currentModule_.index;
    put32(r + M_SIZE, size);
    vm_.vmMark(currentModule_.page);
}

void SymbolTable::freeDictionaryBlocks() {
    for (PageHandle& page : blockPage_) {
        if (page != 0) vm_.vmFree(page);
        page = 0;
    }
}

void SymbolTable::setupDictionary(uint16_t file, uint32_t dictOffset, uint16_t blocks, uint16_t pageShift) {
    freeDictionaryBlocks();
    dictFile_ = file;
    dictOffset_ = dictOffset;
    // A count beyond the limit becomes 0, which turns the dictionary off: lookups answer NotFound
    // and inserts DICT_FULL, without touching the block array.
    dictBlocks_ = blocks <= MAX_DICT_BLOCKS ? blocks : 0;
    dictShift_ = pageShift;
}

// The block's page, read from the dictionary file (lookups) or made empty (a new dictionary)
// when it is first needed.
uint8_t* SymbolTable::dictBlock(uint16_t block, bool create, uint16_t& status) {
    VmStore& vm = vm_;
    // The create flag matters just for a block that is not cached yet; a cached one is returned as
    // it is.
    PageHandle& handle = blockPage_[block];
    if (handle != 0) return vm.vmFetch(handle, true);
    PageHandle page = vm.vmAlloc();
    uint8_t* bytes = vm.vmFetch(page, false);
    if (create) {
        initDictBlock(bytes);
    } else {
        FileLayer& files = files_;
        status = files.fileSeek(dictFile_, static_cast<int32_t>(dictOffset_ + uint32_t{DICT_BLOCK_SIZE} * block));
        if (status == 0) status = files.fileReadBlock(dictFile_, bytes, DICT_BLOCK_SIZE);
        if (status != 0) {
            vm.vmFree(page);
            return nullptr;
        }
    }
    vm.vmMark(page);
    // The handle is kept only once the block is filled, so a failed read leaves no half-read block
    // in the cache and a later lookup reads it again.
    handle = page;
    return bytes;
}

// Follows the same path of buckets and blocks that insertEntry takes, so both must step alike. The
// position is set only when the name is found, and status holds the file error only for FileError.
LookupResult SymbolTable::dictLookup(const uint8_t* name, int32_t& position, uint16_t& status) {
    if (dictBlocks_ == 0) return LookupResult::NotFound;
    NameHash h = hashName(name, dictBlocks_);
    uint16_t block = h.blockIndex;
    for (uint16_t visited = 0; visited < dictBlocks_; ++visited) {
        status = 0;
        const uint8_t* bytes = dictBlock(block, false, status);
        if (bytes == nullptr) return LookupResult::FileError;
        uint16_t bucket = h.bucketIndex;
        do {
            uint16_t page = 0;
            ProbeResult probe = probeBucket(bytes, bucket, name, page);
            if (probe == ProbeResult::Found) {
                // The entry holds a page number, not a byte offset: page 3 with a shift of 4 is
                // position 48.
                position = static_cast<int32_t>(uint32_t{page} << dictShift_);
                return LookupResult::Found;
            }
            if (probe == ProbeResult::Empty) {
                // An empty bucket ends the search only in a block not marked full. In a full block
                // the name may have found a free bucket but no room for its text, and gone on to
                // the next block.
                if (bytes[DICT_FREE_INDEX] != DICT_BLOCK_FULL) return LookupResult::NotFound;
                break;
            }
            bucket = static_cast<uint16_t>(bucket + h.bucketDelta);
            if (bucket >= DICT_BUCKETS) bucket -= DICT_BUCKETS;
        } while (bucket != h.bucketIndex);
        block = static_cast<uint16_t>(block + h.blockDelta);
        if (block >= dictBlocks_) block = static_cast<uint16_t>(block - dictBlocks_);
        if (block == h.blockIndex) break;
    }
    return LookupResult::NotFound;
}

InsertResult SymbolTable::dictInsert(const uint8_t* name, uint16_t pageNumber) { return insertEntry(name, pageNumber, false); }

// A name known not to be in the dictionary (the walk enters each name of the tree once, and the
// tree holds each name once) only looks for a free bucket on its way: it can equal no entry.
InsertResult SymbolTable::insertEntry(const uint8_t* name, uint16_t pageNumber, bool knownAbsent) {
    if (dictBlocks_ == 0) return InsertResult::DICT_FULL;
    NameHash h = hashName(name, dictBlocks_);
    uint16_t block = h.blockIndex;
    do {
        uint16_t status = 0;
        uint8_t* bytes = dictBlock(block, true, status);
        PageHandle page = blockPage_[block];
        uint16_t bucket = h.bucketIndex;
        do {
            uint16_t found = 0;
            ProbeResult probe = bytes[bucket] == 0 ? ProbeResult::Empty
                                : knownAbsent      ? ProbeResult::Other
                                                   : probeBucket(bytes, bucket, name, found);
            if (probe == ProbeResult::Found) return InsertResult::ALREADY_PRESENT;
            if (probe == ProbeResult::Empty) {
                // The page is marked even when nothing was stored, because the attempt changes the
                // block: the full mark is what sends later lookups on to the next block.
                bool stored = storeEntry(bytes, bucket, name, pageNumber);
                vm_.vmMark(page);
                if (stored) return InsertResult::INSERTED;
                break;  // no room: the block is now marked full
            }
            bucket = static_cast<uint16_t>(bucket + h.bucketDelta);
            if (bucket >= DICT_BUCKETS) bucket -= DICT_BUCKETS;
        } while (bucket != h.bucketIndex);
        block = static_cast<uint16_t>(block + h.blockDelta);
        if (block >= dictBlocks_) block = static_cast<uint16_t>(block - dictBlocks_);
    } while (block != h.blockIndex);
    return InsertResult::DICT_FULL;
}

// Handles one name of the walk: links it to its module's chain when there is a listing, and enters
// it when there is a new library.
void SymbolTable::visit(ItemRef ref, NameListener* listing, uint16_t newLibrarySlot) {
    VmStore& vm = vm_;
    uint8_t* node = vm.vmFetch(ref.page, true) + 2 * ref.index;
    CountedName name{};
    std::memcpy(name.data(), node + N_NAME, node[N_NAME] + 1u);
    // The walk has already gone down this left link, so the field is free to serve as the link to
    // the module's next name. Zero ends the chain until another name follows.
    put16(node + N_LEFT_PAGE, 0);
    node[N_LEFT_INDEX] = 0;
    vm.vmMark(ref.page);
    ItemRef module{get16(node + N_MODULE_PAGE), node[N_MODULE_INDEX]};
    uint8_t* record = vm.vmFetch(module.page, true) + 2 * module.index;
    uint32_t position = get32(record + M_POSITION);
    if (listing != nullptr) {
        CountedName moduleName{};
        std::memcpy(moduleName.data(), record + M_NAME, record[M_NAME] + 1u);
        ItemRef last{get16(record + M_LAST_PAGE), record[M_LAST_INDEX]};
        // Names join at the tail, so each chain keeps name order. With names A and C, A becomes
        // first and last; then C becomes last and A's link is set to C.
        if (last.page == 0) {
            put16(record + M_FIRST_PAGE, ref.page);
            record[M_FIRST_INDEX] = ref.index;
        }
        put16(record + M_LAST_PAGE, ref.page);
        record[M_LAST_INDEX] = ref.index;
        vm.vmMark(module.page);
        if (last.page != 0) {
            uint8_t* previous = vm.vmFetch(last.page, true) + 2 * last.index;
            put16(previous + N_LEFT_PAGE, ref.page);
            previous[N_LEFT_INDEX] = ref.index;
            vm.vmMark(last.page);
        }
        listing->listName(name.data(), moduleName.data());
    }
    if (newLibrarySlot != 0) {
        // Entries have 16 bits for the page number: with a shift of 4 the last position that fits
        // is 65535 * 16 = 1048560.
        uint32_t pageNumber = position >> dictShift_;
        if (pageNumber > 0xFFFF) report_.fatalError("alignment factor too small", 16);
        InsertResult inserted = insertEntry(name.data(), static_cast<uint16_t>(pageNumber), true);
        // The rebuilt dictionary holds the earlier names but not this one, so it is tried again
        // after each growth until it fits or no larger count is left.
        while (inserted == InsertResult::DICT_FULL && growDictionary())
            inserted = insertEntry(name.data(), static_cast<uint16_t>(pageNumber), true);
        if (inserted == InsertResult::DICT_FULL) report_.fatalError("too many symbols", 13);
        if (inserted != InsertResult::INSERTED) report_.fatalError("internal failure", 1);
    }
}

// The block count comes from the names' average length, so a few long names among many short
// ones can fill the dictionary. It is then built again, from the entries it holds so far (taken
// in name order, the order of the walk), with the next larger count of the prime table, and so
// on; false when even the largest count cannot hold them.
bool SymbolTable::growDictionary() {
    struct Entry {
        CountedName name{};
        uint16_t page = 0;
    };
    std::vector<Entry> entries;
    for (uint16_t b = 0; b < dictBlocks_; ++b) {
        if (blockPage_[b] == 0) continue;
        const uint8_t* bytes = vm_.vmFetch(blockPage_[b], true);
        for (uint16_t bucket = 0; bucket < DICT_BUCKETS; ++bucket) {
            if (bytes[bucket] == 0) continue;
            // A bucket holds its entry's word offset: 20 means byte 40, where the count byte, the
            // name and the page number follow. For a 3-letter name the page number is at byte 44.
            const uint8_t* entry = bytes + 2 * bytes[bucket];
            Entry e;
            std::memcpy(e.name.data(), entry, entry[0] + 1u);
            e.page = get16(entry + 1 + entry[0]);
            entries.push_back(e);
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return compareNames(a.name.data(), b.name.data()) < 0; });
    for (uint16_t blocks = nextBlockCount(dictBlocks_); blocks != 0; blocks = nextBlockCount(blocks)) {
        // The entries were copied out above, since this frees the blocks they came from. A count
        // that proves too small therefore loses nothing for the next try.
        freeDictionaryBlocks();
        dictBlocks_ = blocks;
        bool fits = true;
        for (const Entry& e : entries)
            if (insertEntry(e.name.data(), e.page, true) != InsertResult::INSERTED) {
                fits = false;
                break;
            }
        if (fits) return true;
    }
    return false;
}

void SymbolTable::walkNames(NameListener* listing, uint16_t newLibrarySlot) {
    VmStore& vm = vm_;
    // In-order walk with a stack of pending nodes; the stack grows as deep as the tree, which
    // may be a list when names come in order, so it is not bounded.
    std::vector<ItemRef> pending;
    ItemRef current{rootPage_, 1};
    while (current.page != 0 || !pending.empty()) {
        while (current.page != 0) {
            pending.push_back(current);
            const uint8_t* node = vm.vmFetch(current.page, true) + 2 * current.index;
            current = ItemRef{get16(node + N_LEFT_PAGE), node[N_LEFT_INDEX]};
        }
        ItemRef ref = pending.back();
        pending.pop_back();
        const uint8_t* node = vm.vmFetch(ref.page, true) + 2 * ref.index;
        // The right link is taken before visit, which fetches other pages and may leave this
        // pointer out of use.
        ItemRef right{get16(node + N_RIGHT_PAGE), node[N_RIGHT_INDEX]};
        visit(ref, listing, newLibrarySlot);
        current = right;
    }
    // The chains are complete only after the last name, and a growth may rebuild the blocks until
    // then, so both the module part and the dictionary wait for the end of the loop. With an empty
    // tree both still run.
    if (listing != nullptr) listing->listModules();
    if (newLibrarySlot != 0) writeDictionary(newLibrarySlot);
}

void SymbolTable::writeDictionary(uint16_t slot) {
    FileLayer& files = files_;
    if (uint16_t e = files.fileSeek(slot, static_cast<int32_t>(dictOffset_)))
        report_.fatalError("new lib seek error", e);
    std::array<uint8_t, DICT_BLOCK_SIZE> empty{};
    initDictBlock(empty.data());
    for (uint16_t b = 0; b < dictBlocks_; ++b) {
        // A block no name reached has no page, but it must still be written, as an empty one, to
        // keep the later blocks at their offsets.
        const uint8_t* bytes = blockPage_[b] != 0 ? vm_.vmFetch(blockPage_[b], true) : empty.data();
        if (uint16_t e = files.fileWriteBlock(slot, bytes, DICT_BLOCK_SIZE))
            report_.newLibraryWriteFailed(e);
    }
}

ItemRef SymbolTable::firstModule() const { return firstModulePage_ != 0 ? ItemRef{firstModulePage_, 2} : ItemRef{}; }

bool SymbolTable::readModule(ItemRef& cursor, ModuleInfo& info) {
    VmStore& vm = vm_;
    const uint8_t* page = nullptr;
    while (cursor.page != 0) {
        page = vm.vmFetch(cursor.page, true);
        // A cursor at the fill is past the last record of its page. Going on through the links
        // also skips a page that has no records, and link 0 ends the list.
        if (cursor.index >= 2 && cursor.index < page[0]) break;
        cursor = ItemRef{get16(page + 2), 2};  // this page is used up: the next one
    }
    if (cursor.page == 0) return false;
    const uint8_t* r = page + 2 * cursor.index;
    info.position = get32(r + M_POSITION);
    info.size = get32(r + M_SIZE);
    // This reference is empty until walkNames has run with a listing, which builds the chains.
    info.firstSymbol = ItemRef{get16(r + M_FIRST_PAGE), r[M_FIRST_INDEX]};
    std::memcpy(info.name.data(), r + M_NAME, r[M_NAME] + 1u);
    unsigned next = cursor.index + (r[M_NAME] + 17u) / 2;
    // No record can start at word 255 or later, so the cursor goes straight to the next page; this
    // also keeps the index within its byte.
    cursor = next < 255 ? ItemRef{cursor.page, static_cast<uint8_t>(next)} : ItemRef{get16(page + 2), 2};
    return true;
}

// The left link is a chain link only after a walk with a listing; before that it leads down the
// tree. A returned page of 0 ends the chain.
ItemRef SymbolTable::readChainNode(ItemRef ref, CountedName& name) {
    const uint8_t* node = vm_.vmFetch(ref.page, true) + 2 * ref.index;
    std::memcpy(name.data(), node + N_NAME, node[N_NAME] + 1u);
    return ItemRef{get16(node + N_LEFT_PAGE), node[N_LEFT_INDEX]};
}

}  // namespace librarian
