// Holds the librarian's outputs fixed over a corpus of whole runs: for every run its exit
// status, everything it wrote to the console in order, every file it created, changed or
// removed (with size and hash) and whether it created and left the work file VM.TMP. The expected outputs are in
// output_corpus.txt beside this file; they were produced by the librarian itself, so any change
// of an output shows up here.
//
// To record the outputs of some cases anew (after a deliberate change of what they print or
// write), run the test binary directly with LIBRARIAN_CORPUS_UPDATE=1 and a --gtest_filter that
// names those cases: their entries in output_corpus.txt are rewritten, the others kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "tests/librarian/support.h"

using namespace libtest;

namespace {

// --- inputs ---

enum class Order { Ascending, Descending, Random };

// A fixed shuffle (std::shuffle differs between standard libraries).
template <class T>
void shuffle(std::vector<T>& v, uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[rng() % i]);
}

std::string numbered(const std::string& prefix, size_t n, int width = 5) {
    std::string digits = std::to_string(n);
    return prefix + std::string(digits.size() < size_t(width) ? width - digits.size() : 0, '0') + digits;
}

std::vector<std::string> names(const std::string& prefix, size_t count, Order order, uint32_t seed = 1) {
    std::vector<std::string> v;
    for (size_t i = 0; i < count; ++i) v.push_back(numbered(prefix, i));
    if (order == Order::Descending) std::reverse(v.begin(), v.end());
    if (order == Order::Random) shuffle(v, seed);
    return v;
}

// A name of exactly length characters that starts with the prefix and ends with the number.
std::string longName(const std::string& prefix, size_t n, size_t length) {
    std::string tail = numbered("", n, 5);
    std::string middle(length - prefix.size() - tail.size(), 'x');
    return prefix + middle + tail;
}

// THEADR, LNAMES, SEGDEF of codeBytes, PUBDEF records (about 1 KB each) of the publics,
// LEDATA records of up to 1 KB of code, MODEND.
Bytes objectModule(const std::string& source, const std::vector<std::string>& publics, size_t codeBytes = 16,
                   uint8_t seed = 0) {
    Bytes m = theadr(source);
    Bytes lnames = concat({counted(""), counted("CODE")});
    Bytes r = record(0x96, lnames);
    m.insert(m.end(), r.begin(), r.end());
    r = segdef(static_cast<uint16_t>(codeBytes));
    m.insert(m.end(), r.begin(), r.end());
    std::vector<std::string> group;
    size_t groupBytes = 0;
    auto flush = [&] {
        if (group.empty()) return;
        Bytes p = pubdef(group);
        m.insert(m.end(), p.begin(), p.end());
        group.clear();
        groupBytes = 0;
    };
    for (const auto& name : publics) {
        if (groupBytes + name.size() + 4 > 1000) flush();
        group.push_back(name);
        groupBytes += name.size() + 4;
    }
    flush();
    for (size_t offset = 0; offset < codeBytes; offset += 1024) {
        Bytes data{1, static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8)};
        for (size_t i = 0; i < std::min<size_t>(1024, codeBytes - offset); ++i)
            data.push_back(static_cast<uint8_t>(i * 7 + offset / 1024 + seed));
        r = record(0xA0, data);
        m.insert(m.end(), r.begin(), r.end());
    }
    r = modend();
    m.insert(m.end(), r.begin(), r.end());
    return m;
}

// --- a case: runs of the librarian one after the other over one folder ---

struct Step {
    std::vector<std::string> args;
    std::function<void(fake::FakeDos&)> before;  // files and faults for this run
};
struct Case {
    std::string name;
    std::vector<Step> steps;
    bool hostFiles = false;  // the files replace one another in one step, as on the host
};

// A new library is written under the library's name on DOS and under its work name on the host.
void limitNewLibrary(fake::FakeDos& dos, size_t bytes) {
    dos.writeLimit["LIB.LIB"] = bytes;
    dos.writeLimit["LIB.$00"] = bytes;
}

// A failing case is named by its name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Step run(std::vector<std::string> args, std::function<void(fake::FakeDos&)> before = {}) {
    return Step{std::move(args), std::move(before)};
}

std::string addWord(const std::string& name) {
    std::string word(1, '+');
    return word.append(name);
}

// Puts object files named prefix00000.obj ... and gives the "+name" words that add them.
std::vector<std::string> putModules(fake::FakeDos& dos, const std::string& prefix,
                                    const std::vector<std::vector<std::string>>& publics, size_t codeBytes = 16) {
    std::vector<std::string> words;
    for (size_t i = 0; i < publics.size(); ++i) {
        std::string name = numbered(prefix, i);
        dos.put(name + ".obj", objectModule(name + ".asm", publics[i], codeBytes + i, static_cast<uint8_t>(i)));
        words.push_back(addWord(name));
    }
    return words;
}

// n modules of k ascending names each (the names of all modules ascending too).
std::vector<std::vector<std::string>> ascendingModules(size_t n, size_t k, const std::string& prefix = "sym") {
    std::vector<std::vector<std::string>> all;
    for (size_t i = 0; i < n; ++i) {
        std::vector<std::string> publics;
        for (size_t p = 0; p < k; ++p) publics.push_back(numbered(prefix, i * k + p));
        all.push_back(publics);
    }
    return all;
}

std::vector<std::string> command(const std::string& library, std::vector<std::string> words,
                                 const std::string& listing = "") {
    std::vector<std::string> args{library};
    args.insert(args.end(), words.begin(), words.end());
    if (!listing.empty()) args.push_back("," + listing);
    args.back() += ";";
    return args;
}

// One step that puts the object files of the given modules and adds them to library.
Step build(const std::string& library, const std::string& prefix, std::vector<std::vector<std::string>> publics,
           const std::string& listing = "", size_t codeBytes = 16,
           std::function<void(fake::FakeDos&)> faults = {}) {
    std::vector<std::string> words;
    for (size_t i = 0; i < publics.size(); ++i) words.push_back(addWord(numbered(prefix, i)));
    Step step;
    step.args = command(library, words, listing);
    step.before = [=](fake::FakeDos& dos) {
        putModules(dos, prefix, publics, codeBytes);
        if (faults) faults(dos);
    };
    return step;
}

// count names of 20 characters in a fixed random order.
std::vector<std::string> twentyCharacterNames(size_t count) {
    std::vector<std::string> v;
    for (size_t i = 0; i < count; ++i) v.push_back(longName("P", i, 20));
    shuffle(v, 5);
    return v;
}

// count names of 4 digits in a fixed random order.
std::vector<std::string> fourCharacterNames(size_t count) {
    std::vector<std::string> v;
    for (size_t i = 0; i < count; ++i) v.push_back(numbered("", i, 4));
    shuffle(v, 8);
    return v;
}

std::vector<std::string> mixedLengthNames() {
    std::vector<std::string> v;
    for (size_t i = 0; i < 1000; ++i) v.push_back(longName("c", i, 6 + i % 5));
    for (size_t i = 0; i < 50; ++i) v.push_back(longName("C", i, 120));
    shuffle(v, 4);
    return v;
}

// n modules of 5 names of 6 to 14 characters.
std::vector<std::vector<std::string>> variedModules(size_t n) {
    std::vector<std::vector<std::string>> all;
    for (size_t i = 0; i < n; ++i) {
        std::vector<std::string> publics;
        for (size_t p = 0; p < 5; ++p) publics.push_back(longName("v", i * 5 + p, 6 + (i * 5 + p) % 9));
        all.push_back(publics);
    }
    return all;
}

std::vector<Case> corpus() {
    std::vector<Case> cases;
    auto add = [&](std::string name, std::vector<Step> steps) { cases.push_back(Case{std::move(name), std::move(steps)}); };

    // --- orders of names, one module and many ---
    add("one_module_2000_ascending_names", {build("lib", "a", {names("n", 2000, Order::Ascending)}, "lib.lst")});
    add("one_module_2000_descending_names", {build("lib", "a", {names("n", 2000, Order::Descending)}, "lib.lst")});
    add("one_module_2000_random_names", {build("lib", "a", {names("n", 2000, Order::Random)}, "lib.lst")});
    add("300_modules_ascending_names", {build("lib", "m", ascendingModules(300, 6), "lib.lst", 700)});
    {
        auto mods = ascendingModules(150, 8);
        for (auto& m : mods) shuffle(m, 7);
        shuffle(mods, 9);
        add("150_modules_random_names", {build("lib", "m", mods, "lib.lst", 300)});
    }
    for (size_t spread : {60u, 200u})
        add("modules_of_names_of_20_to_" + std::to_string(20 + spread - 1) + "_characters", [spread] {
            std::vector<std::vector<std::string>> mods;
            for (size_t i = 0; i < 40; ++i) {
                std::vector<std::string> publics;
                for (size_t p = 0; p < 12; ++p) publics.push_back(longName("L", i * 12 + p, 20 + (i * 12 + p) % spread));
                mods.push_back(publics);
            }
            return std::vector<Step>{build("lib", "m", mods, "lib.lst")};
        }());

    // --- page sizes ---
    for (unsigned size : {16u, 1024u, 4096u, 32768u})
        add("page_size_" + std::to_string(size),
            {build("lib/p:" + std::to_string(size), "m", ascendingModules(20, 5), "lib.lst", 900)});
    add("page_size_changed_on_rewrite",
        {build("lib", "m", ascendingModules(30, 4), "", 1500), run({"lib/pagesize:64", ",lib.lst;"}),
         run({"lib/p:2048;"})});
    add("page_size_too_small_is_ignored", {build("lib/p:8", "m", ascendingModules(3, 2))});

    // --- name clashes ---
    add("clashes_of_module_and_public_names", {run({"lib", "+dir1\\a+dir2\\a+b+c+d+e", ",lib.lst;"}, [](fake::FakeDos& dos) {
            dos.put("DIR1\\A.OBJ", objectModule("a.asm", {"alpha", "Beta", "gamma"}));
            dos.put("DIR2\\A.OBJ", objectModule("other.asm", {"delta"}));
            dos.put("B.OBJ", objectModule("b.asm", {"ALPHA", "beta", "b", "epsilon", "epsilon"}));
            dos.put("C.OBJ", objectModule("c.asm", {"\xB0\xD0", "\xD0\xD0", "\xB0\xB0", "a!", "zeta"}));
            dos.put("D.OBJ", objectModule("d.asm", {"Zeta", "d", "D", "GAMMA"}));
            dos.put("E.OBJ", objectModule("e.asm", {"e!", "ALPHA"}));
        })});
    {
        std::vector<std::vector<std::string>> mods;
        for (size_t i = 0; i < 3; ++i) mods.push_back(names("shared", 300, i == 1 ? Order::Random : Order::Ascending, 3));
        add("three_modules_define_the_same_300_names", {build("lib", "m", mods, "lib.lst")});
    }

    // --- operations on an existing library ---
    {
        auto base = build("lib", "m", ascendingModules(12, 4), "", 1200);
        auto extra = [](fake::FakeDos& dos) {
            dos.put("NEW1.OBJ", objectModule("new1.asm", {"fresh1", "sym00003"}, 2000));
            dos.put("NEW2.OBJ", objectModule("new2.asm", {"fresh2"}, 100));
            dos.put("M00005.OBJ", objectModule("m00005.asm", {"replaced5", "sym00020"}, 3000, 99));
        };
        add("delete_replace_extract_move_add",
            {base, run({"lib", "-m00002", "-+m00005", "*m00007", "-*m00009", "+new1", "+new2", ",lib.lst;"}, extra),
             run({"lib", "*m00000", "*new1", ",only.lst;"}), run({"lib;"}), run({"lib", "-m00000-m00001;"}),
             run({"lib", ",again.lst;"})});
        add("delete_every_module",
            {build("lib", "m", ascendingModules(3, 2)), run({"lib", "-m00000-m00001-m00002", ",lib.lst;"})});
        add("operations_on_missing_modules", {base, run({"lib", "-nosuch", "*nosuch2", "-+m00001;"}, extra)});
    }
    add("replace_in_a_large_library",
        {build("lib", "m", ascendingModules(200, 15), "", 200),
         run({"lib", "-+m00100", "*m00150", ",lib.lst;"}, [](fake::FakeDos& dos) {
             dos.put("M00100.OBJ", objectModule("m00100.asm", names("again", 40, Order::Random), 500, 5));
         })});
    add("libraries_added_to_a_library",
        {build("other", "m", ascendingModules(5, 3)),
         run({"lib", "+x", "+other.lib", "+bad.lib", "+text.txt", "+empty.obj", "+missing", "+broken.lib", ",lib.lst;"},
             [](fake::FakeDos& dos) {
                 dos.put("X.OBJ", objectModule("x.asm", {"sym00004", "xonly"}));
                 dos.put("M00002.OBJ", objectModule("m00002.asm", {"clash"}));
                 Bytes bad{0xF0, 0x05, 0x00};
                 bad.resize(64, 0);
                 dos.put("BAD.LIB", bad);
                 dos.put("TEXT.TXT", std::string_view("Module list\r\n"));
                 dos.put("EMPTY.OBJ", Bytes{});
                 Bytes broken = dos.file("OTHER.LIB");
                 broken.resize(512 + 40);  // cut inside its first module
                 dos.put("BROKEN.LIB", broken);
             })});
    add("command_from_the_console_and_a_response_file",
        {run({}, [](fake::FakeDos& dos) {
             dos.put("A.OBJ", objectModule("a.asm", {"one", "two"}));
             dos.put("B.OBJ", objectModule("b.asm", {"three"}));
             dos.put("CMD.RSP", std::string_view("+a&\r\n+b\r\nlist.lst\r\n"));
             dos.consoleLines = {"newlib", "y", "@cmd.rsp"};
         })});

    // --- the work file and the store's limits ---
    // 390 names of 20 characters (and the module's name) fit in 48 pages of the store, 391 do
    // not; 4572 fit in its 512 pages with their dictionary, 4573 run out of pages while the
    // dictionary is filled; 8669 need too many dictionary blocks, 8670 run out of pages first.
    for (size_t count : {390u, 391u})
        add("store_pages_with_" + std::to_string(count) + "_names", {build("lib", "a", {twentyCharacterNames(count)})});
    for (size_t count : {4572u, 4573u})
        add("store_limit_in_the_dictionary_with_" + std::to_string(count) + "_names",
            {build("lib", "a", {twentyCharacterNames(count)}, "lib.lst")});
    for (size_t count : {8669u, 8670u})
        add("store_limit_in_the_tree_with_" + std::to_string(count) + "_names",
            {build("lib", "a", {twentyCharacterNames(count)})});
    // 9286 names of 4 characters need 251 dictionary blocks, 9287 need more.
    for (size_t count : {9286u, 9287u})
        add("dictionary_limit_" + std::to_string(count) + "_names",
            {build("lib", "a", {fourCharacterNames(count - 1)})});
    // 1000 names of 6 to 10 characters and 50 of 120, as C++ names are.
    add("dictionary_full_with_mixed_name_lengths", {build("lib", "a", {mixedLengthNames()})});
    add("alignment_factor_too_small", {build("lib/p:16", "big", std::vector<std::vector<std::string>>(20, {"s"}),
                                             "lib.lst", 60000)});
    add("alignment_factor_enough", {build("lib/p:32", "big", std::vector<std::vector<std::string>>(20, {"s"}),
                                          "lib.lst", 60000)});

    // --- failures of the work file ---
    auto many = ascendingModules(1, 1500);
    add("work_file_cannot_be_created",
        {build("lib", "a", many, "", 16, [](fake::FakeDos& dos) { dos.failCreate.insert("VM.TMP"); })});
    auto noSwapName = [](fake::FakeDos& dos) {
        dos.failCreate.insert("VM.TMP");
        for (int n = 1; n < 100; ++n) dos.failCreate.insert("VM" + std::to_string(n) + ".TMP");
    };
    add("work_file_cannot_be_created_under_any_name", {build("lib", "a", many, "", 16, noSwapName)});
    add("work_file_first_write_fails",
        {build("lib", "a", many, "", 16, [](fake::FakeDos& dos) { dos.writeLimit["VM.TMP"] = 0; })});
    add("work_file_full_after_ten_blocks",
        {build("lib", "a", many, "", 16, [](fake::FakeDos& dos) { dos.writeLimit["VM.TMP"] = 10 * 512; })});
    add("work_file_cannot_be_created_while_updating",
        {build("lib", "m", ascendingModules(4, 2)),
         build("lib", "a", many, "", 16, noSwapName)});

    // --- failures writing the new library ---
    {
        std::vector<std::vector<std::string>> mods = ascendingModules(10, 3);
        mods[6].push_back("sym00001");  // a redefinition late in the run
        for (size_t limit : {100u, 600u, 3000u, 5000u, 9000u, 11800u})
            add("library_write_fails_at_" + std::to_string(limit),
                {build("lib", "m", mods, "lib.lst", 700,
                       [limit](fake::FakeDos& dos) { limitNewLibrary(dos, limit); })});
    }
    {
        // The run writes 17408 bytes of header, modules and end record, then one dictionary
        // block.
        auto mods = ascendingModules(8, 2);
        for (size_t limit : {16383u, 16384u, 16385u, 17000u, 17407u, 17408u, 17919u, 17920u})
            add("library_write_fails_near_the_end_" + std::to_string(limit),
                {build("lib", "m", mods, "", 1500, [limit](fake::FakeDos& dos) { limitNewLibrary(dos, limit); })});
    }
    add("library_update_write_fails",
        {build("lib", "m", ascendingModules(10, 3), "", 900),
         run({"lib", "-+m00003", "*m00005", "-*m00008;"},
             [](fake::FakeDos& dos) {
                 dos.put("M00003.OBJ", objectModule("m00003.asm", {"again"}, 2000));
                 limitNewLibrary(dos, 4000);
             })});
    add("writes_take_no_bytes", {build("lib", "m", ascendingModules(3, 2), "lib.lst", 16,
                                       [](fake::FakeDos& dos) { dos.zeroWrites = true; })});
    add("library_cannot_be_created",
        {build("lib", "m", ascendingModules(2, 2), "", 16, [](fake::FakeDos& dos) { dos.failCreate.insert("LIB.LIB"); })});
    add("backup_cannot_be_made", {build("lib", "m", ascendingModules(2, 2)),
                                  run({"lib", "-m00000;"}, [](fake::FakeDos& dos) { dos.failRename = true; })});

    // --- failures of extract files and the listing ---
    {
        auto base = build("lib", "m", ascendingModules(6, 2), "", 3000);
        add("extract_file_write_fails",
            {base, run({"lib", "*m00001", "*m00003", "*m00004;"},
                       [](fake::FakeDos& dos) { dos.writeLimit["M00003.OBJ"] = 1000; })});
        add("moved_module_extract_write_fails",
            {base, run({"lib", "-*m00002", "-m00004", ",lib.lst;"},
                       [](fake::FakeDos& dos) { dos.writeLimit["M00002.OBJ"] = 2000; })});
        add("extract_file_cannot_be_created",
            {base, run({"lib", "*m00001", "*m00002;"}, [](fake::FakeDos& dos) { dos.failCreate.insert("M00002.OBJ"); })});
        add("extract_file_cannot_be_closed",
            {base, run({"lib", "*m00001", "*m00002;"}, [](fake::FakeDos& dos) { dos.failClose.insert("M00001.OBJ"); })});
    }
    add("listing_cannot_be_created", {build("lib", "m", ascendingModules(3, 2), "lib.lst", 16,
                                            [](fake::FakeDos& dos) { dos.failCreate.insert("LIB.LST"); })});
    for (size_t limit : {0u, 700u, 1500u, 2600u, 5000u})
        add("listing_write_fails_at_" + std::to_string(limit),
            {build("lib", "m", ascendingModules(40, 5), "lib.lst", 16,
                   [limit](fake::FakeDos& dos) { dos.writeLimit["LIB.LST"] = limit; })});
    // The 8704th byte of this listing is the carriage return that ends a line of names.
    add("listing_write_fails_at_the_end_of_a_line_of_names",
        {build("lib", "m", variedModules(71), "lib.lst", 16,
               [](fake::FakeDos& dos) { dos.writeLimit["LIB.LST"] = 8703; })});
    add("listing_cannot_be_closed", {build("lib", "m", ascendingModules(3, 2), "lib.lst", 16,
                                           [](fake::FakeDos& dos) { dos.failClose.insert("LIB.LST"); })});

    // --- bad input ---
    add("truncated_object_module", {run({"lib", "+good", "+cut;"}, [](fake::FakeDos& dos) {
            dos.put("GOOD.OBJ", objectModule("good.asm", {"g1"}, 700));
            Bytes cut = objectModule("cut.asm", {"c1", "c2"}, 3000);
            cut.resize(2500);
            dos.put("CUT.OBJ", cut);
        })});
    add("damaged_module_in_the_library", {build("lib", "m", ascendingModules(4, 2), "", 800),
                                          run({"lib", "+extra;"}, [](fake::FakeDos& dos) {
                                              dos.put("EXTRA.OBJ", objectModule("extra.asm", {"e"}));
                                              dos.file("LIB.LIB")[512] = 0x55;  // the first module's THEADR
                                          })});
    add("reads_fail", {build("lib", "m", ascendingModules(2, 2)),
                       run({"lib", "+m00000;"}, [](fake::FakeDos& dos) { dos.failReads = true; })});
    add("input_cannot_be_closed", {build("lib", "m", ascendingModules(3, 2), "", 16,
                                         [](fake::FakeDos& dos) { dos.failClose.insert("M00001.OBJ"); })});
    // The same runs where the new library takes the old one's place in one step.
    for (const char* name : {"300_modules_ascending_names", "page_size_changed_on_rewrite", "delete_replace_extract_move_add",
                             "delete_every_module", "replace_in_a_large_library", "libraries_added_to_a_library",
                             "store_limit_in_the_dictionary_with_4573_names", "work_file_cannot_be_created_while_updating",
                             "library_write_fails_at_3000", "library_write_fails_near_the_end_17000",
                             "library_write_fails_near_the_end_17919", "library_update_write_fails", "backup_cannot_be_made",
                             "moved_module_extract_write_fails", "listing_write_fails_at_1500"}) {
        auto it = std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return c.name == name; });
        Case host = *it;
        host.name = std::string("host_") + name;
        host.hostFiles = true;
        cases.push_back(host);
    }
    return cases;
}

// --- outputs as text ---

uint64_t fnv1a(const Bytes& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// Console bytes as lines of printable text: CR, LF, backslash and bytes outside 20h-7Eh escaped.
std::string escaped(const std::string& text) {
    std::string out = "| ";
    for (char c : text) {
        auto b = static_cast<uint8_t>(c);
        if (b == '\\') out += "\\\\";
        else if (b == '\r') out += "\\r";
        else if (b == '\n') out += "\\n\n| ";
        else if (b >= 0x20 && b < 0x7F) out += c;
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out + "\n";
}

std::string runCase(const Case& c) {
    fake::FakeDos dos;
    std::ostringstream out;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        dos.console.clear();
        dos.out.clear();
        dos.err.clear();
        dos.everCreated.clear();
        dos.writeLimit.clear();
        dos.failCreate.clear();
        dos.failClose.clear();
        dos.failRename = dos.zeroWrites = dos.failReads = false;
        dos.oneStepReplace = c.hostFiles;
        if (step.before) step.before(dos);
        const std::map<std::string, Bytes> before = dos.files;
        int code = runLibrarian(dos, step.args).exitCode;
        out << "run " << i + 1 << "\n";
        out << "exit " << code << "\n";
        out << "VM.TMP " << (dos.everCreated.count("VM.TMP") ? "created" : "not created") << ", "
            << (dos.exists("VM.TMP") ? "left" : "not left") << "\n";
        // the files the run wrote or removed
        for (const auto& [name, bytes] : dos.files) {
            auto old = before.find(name);
            if (old != before.end() && old->second == bytes) continue;
            char line[64];
            std::snprintf(line, sizeof line, " %zu %016llx", bytes.size(), static_cast<unsigned long long>(fnv1a(bytes)));
            out << (old == before.end() ? "new " : "changed ") << name << line << "\n";
        }
        for (const auto& [name, bytes] : before)
            if (!dos.files.count(name)) out << "removed " << name << "\n";
        out << escaped(dos.console);
    }
    return out.str();
}

// --- the expected outputs file: "case NAME" lines, each followed by its outputs ---

std::map<std::string, std::string> readExpected() {
    std::map<std::string, std::string> entries;
    std::ifstream in(LIBRARIAN_CORPUS_FILE);
    std::string line, name;
    while (std::getline(in, line)) {
        if (line.rfind("case ", 0) == 0) name = line.substr(5);
        else if (!name.empty()) entries[name] += line + "\n";
    }
    return entries;
}

void writeExpected(const std::map<std::string, std::string>& entries) {
    std::ofstream out(LIBRARIAN_CORPUS_FILE, std::ios::trunc);
    for (const auto& [name, text] : entries) out << "case " << name << "\n" << text;
}

class OutputCorpus : public ::testing::TestWithParam<Case> {};

TEST_P(OutputCorpus, OutputsAreAsRecorded) {
    const Case& c = GetParam();
    std::string actual = runCase(c);
    if (std::getenv("LIBRARIAN_CORPUS_UPDATE") != nullptr) {
        auto entries = readExpected();
        entries[c.name] = actual;
        writeExpected(entries);
        return;
    }
    auto entries = readExpected();
    auto it = entries.find(c.name);
    ASSERT_NE(it, entries.end()) << "no recorded outputs for " << c.name;
    // Compare line by line, so a difference names its place.
    std::istringstream want(it->second), got(actual);
    std::string w, g;
    for (int line = 1;; ++line) {
        bool moreWant = static_cast<bool>(std::getline(want, w));
        bool moreGot = static_cast<bool>(std::getline(got, g));
        if (!moreWant && !moreGot) break;
        ASSERT_EQ(moreWant ? w : "<end>", moreGot ? g : "<end>") << "line " << line << " of " << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, OutputCorpus, ::testing::ValuesIn(corpus()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
