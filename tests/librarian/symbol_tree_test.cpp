// The symbol tree keeps the shape of a binary search tree grown by insertion in the order the
// names came, however its nodes are placed: the same links as a tree built by walking down from
// the root, node by node, in the store's pages.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "tests/librarian/support.h"

using namespace libtest;
using librarian::CountedName;
using librarian::ItemRef;

namespace {

CountedName countedName(const std::string& s) {
    CountedName n{};
    n[0] = static_cast<uint8_t>(s.size());
    std::copy(s.begin(), s.end(), n.begin() + 1);
    return n;
}

// The tree by the book: each name walks down from the root.
struct Node {
    std::string name;
    std::unique_ptr<Node> left, right;
};
void insert(std::unique_ptr<Node>& root, const std::string& name) {
    std::unique_ptr<Node>* at = &root;
    while (*at) {
        int order = librarian::compareNames(countedName(name).data(), countedName((*at)->name).data());
        if (order == 0) return;  // the first entry of a name stays
        at = order < 0 ? &(*at)->left : &(*at)->right;
    }
    *at = std::make_unique<Node>(Node{name, nullptr, nullptr});
}

// Compares the tree in the store's pages (node layout: left page at 2, right page at 4, left
// index at 7, right index at 8, counted name at 9) with the reference, node by node.
void expectSameTree(librarian::VmStore& vm, ItemRef ref, const Node* expected, const std::string& path) {
    if (expected == nullptr) {
        EXPECT_EQ(ref.page, 0) << "a node where none should be, at " << path;
        return;
    }
    ASSERT_NE(ref.page, 0) << "no node for " << expected->name << " at " << path;
    const uint8_t* node = vm.vmFetch(ref.page, true) + 2 * ref.index;
    std::string name(reinterpret_cast<const char*>(node + 10), node[9]);
    ASSERT_EQ(name, expected->name) << "at " << path;
    ItemRef left{static_cast<uint16_t>(node[2] | node[3] << 8), node[7]};
    ItemRef right{static_cast<uint16_t>(node[4] | node[5] << 8), node[8]};
    expectSameTree(vm, left, expected->left.get(), path + "L");
    expectSameTree(vm, right, expected->right.get(), path + "R");
}

}  // namespace

TEST(SymbolTree, HasTheShapeOfTheTreeGrownNameByName) {
    std::vector<std::string> ascending, clashing;
    for (int i = 0; i < 1500; ++i) ascending.push_back("name" + std::to_string(100000 + i));
    for (int i = 0; i < 300; ++i) clashing.push_back(i % 3 == 0 ? "Dup" + std::to_string(i % 40) : "dup" + std::to_string(i));
    std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
    std::vector<std::string> random = ascending;
    std::shuffle(random.begin(), random.end(), std::mt19937(3));
    std::vector<std::string> zigzag;  // alternately from both ends
    for (size_t i = 0; i < ascending.size() / 2; ++i) {
        zigzag.push_back(ascending[i]);
        zigzag.push_back(ascending[ascending.size() - 1 - i]);
    }
    for (const auto* names : {&ascending, &descending, &random, &zigzag, &clashing}) {
        Parts parts;  // enough names to send pages of the tree out to the work file and back
        std::unique_ptr<Node> reference;
        ASSERT_EQ(parts.symbols.addModuleName(countedName("mod").data(), 512), librarian::NameResult::NAME_NEW);
        insert(reference, "mod!");
        for (const auto& name : *names) {
            parts.symbols.addPublicName(countedName(name).data());
            insert(reference, name);
        }
        expectSameTree(parts.vm, parts.symbols.treeRoot(), reference.get(), "root ");
    }
}
