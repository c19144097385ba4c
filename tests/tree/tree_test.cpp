// The named object trees: path resolution, lookups in every mode, sibling
// order, freeing with references and payloads, and a randomized run.
#include "core/hash.h"
#include "harness/harness.h"

#include <gtest/gtest.h>
#include <map>
#include <random>

namespace kv {
namespace {

// The expected hashes are fixed answers for murmurHash2. nodeKey puts the kind in the top bit: a
// set's key has it set and a leaf's key has it cleared. For example, "a" hashes to 0x92685F5E,
// whose top bit is already set, so its leaf key is 0x12685F5E.
TEST(Hash, MurmurKnownAnswers)
{
    EXPECT_EQ(murmurHash2(""), 0u);
    EXPECT_EQ(murmurHash2("a"), 0x92685F5Eu);
    EXPECT_EQ(murmurHash2("abc"), 0x13577C9Bu);
    EXPECT_EQ(murmurHash2("SYSTEM_START"), 0x674E0092u);
    EXPECT_EQ(nodeKey("SYSTEM_START", SetNode), 0x80000000u | 0x674E0092u);
    EXPECT_EQ(nodeKey("a", LeafNode), 0x92685F5Eu & 0x7FFFFFFFu);
}

// Each row gives the argument, the current path, the return value and the resolved path. A leading
// ':' replaces the current path, while a plain leading '/' is still read against it. "." and ".."
// inside the path are collapsed, empty segments are kept, and a trailing '/' is dropped from the
// output with a return of 1 instead of 0.
TEST(ResolvePath, Cases)
{
    struct Case {
        const char* path;
        const char* current;
        int result;
        std::string expected;
    };
    const Case cases[] = {
        {"bg", "W0", 0, "W0/bg"},
        {"bg/", "W0", 1, "W0/bg"},
        {":W1/bg", "W0", 0, "W1/bg"},
        {":/W1/bg/", "W0", 1, "W1/bg"},
        {"/bg", "W0", 0, "W0/bg"},
        {"a/../b", "W0", 0, "W0/b"},
        {"./x", "W0", 0, "W0/x"},
        {"../../../x", "W0", 0, "x"},  // ".." at the top removes nothing more
        {"a/..", "W0", 0, "W0/a/.."},  // at the end "." and ".." are names
        {"a/.", "W0", 0, "W0/a/."},
        {"bg.10", "W0", 0, "W0/bg.10"},
        {"bg", "", 0, "bg"},
        {"/bg", "", 0, "bg"},
        {":", "W0", 0, ""},
        {"a//b", "W0", 0, "W0/a//b"},
        // A double-byte character whose second byte is '/' is one character.
        {"x\x83/", "W0", 0, "W0/x\x83/"},
        {"\x83/y/", "W0", 1, "W0/\x83/y"},
        {"\x81 z", "W0", 0, "W0/\x81 z"},
    };
    // Any error that resolvePath reports lands in this engine's diagnostics, which must stay empty
    // across every row.
    test::TestEngine t;
    for (const auto& c : cases) {
        // The output starts non-empty, so each row, the ":" row included, proves that resolvePath
        // replaces the output rather than appending to it.
        std::string out = "stale";
        EXPECT_EQ(resolvePath(out, c.path, c.current), c.result) << c.path;
        EXPECT_EQ(out, c.expected) << c.path;
    }
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());
}

TEST(ResolvePath, SpacesAreRefused)
{
    // Each path gets a fresh engine, so the error count starts at zero and exactly one refusal
    // must be reported.
    for (const char* path : {"a b", "a b/c", ":W1/x y"}) {
        test::TestEngine t;
        std::string out;
        EXPECT_EQ(resolvePath(out, path, "W0"), -1) << path;
        ASSERT_EQ(t.engine.diagnostics.errors.size(), 1u);
        EXPECT_EQ(t.engine.diagnostics.errors[0].number, 100242);
    }
    // A long current path and argument just make a long result.
    test::TestEngine t;
    std::string out, longCurrent(5000, 'c');
    EXPECT_EQ(resolvePath(out, std::string(5000, 'p'), longCurrent), 0);
    // 5000 'c' for the current path, then '/', then 5000 'p' gives 10001 characters, with no error
    // and a return of 0.
    EXPECT_EQ(out.size(), 10001u);
}

// Each test gets a fresh engine and an empty tree. make creates nodes under the root and fails the
// test, naming the path, when creation returns null.
struct TreeTest : ::testing::Test {
    test::TestEngine t;
    ObjectTree tree;
    TreeNode* root() { return tree.root.get(); }
    TreeNode* make(std::string_view path, NodeKind kind, int64_t order = 0)
    {
        TreeNode* n = createNode(root(), path, kind, order);
        EXPECT_NE(n, nullptr) << path;
        return n;
    }
    static std::vector<std::string> childNames(const TreeNode* set)
    {
        std::vector<std::string> names;
        // This walks the firstChild/nextSibling chain, so the list shows the sibling order the
        // tree keeps.
        for (auto* c = set->firstChild; c; c = c->nextSibling) names.push_back(c->name);
        return names;
    }
};

TEST_F(TreeTest, LeafAndSetOfOneNameAreTwoNodes)
{
    TreeNode* leaf = make("x", LeafNode, 5);
    TreeNode* set = make("x", SetNode, 2);
    EXPECT_NE(leaf, set);
    EXPECT_EQ(findNode(root(), "x", FindMode::Leaf), leaf);
    EXPECT_EQ(findNode(root(), "x", FindMode::Set), set);
    // Either returns whichever of the two comes first among the siblings: the set (order 2) is
    // ahead of the leaf (order 5) until setOrder moves the set to 9.
    EXPECT_EQ(findNode(root(), "x", FindMode::Either), set);  // the earlier sibling
    setOrder(set, 9);
    EXPECT_EQ(findNode(root(), "x", FindMode::Either), leaf);
    EXPECT_EQ(findNode(root(), "y", FindMode::Either), nullptr);
}

TEST_F(TreeTest, SiblingOrderIsStable)
{
    TreeNode* w0 = make("W0", SetNode, 1);
    make("W0/a", LeafNode, 10);
    make("W0/b", LeafNode, 10);
    make("W0/c", LeafNode, 5);
    make("W0/d", LeafNode, 10);
    make("W0/e", LeafNode, -3);
    // Siblings sort by ascending order, and ties keep their creation order: e(-3), c(5), then a,
    // b, d (all 10).
    EXPECT_EQ(childNames(w0), (std::vector<std::string>{"e", "c", "a", "b", "d"}));
    EXPECT_EQ(w0->childCount, 5);

    TreeNode* c = findNode(root(), "W0/c", FindMode::Leaf);
    // Re-ordering places the node after the siblings that already hold the same order, so c ends
    // up after d.
    ASSERT_EQ(setOrder(c, 10), 1);  // goes after the others of order 10
    EXPECT_EQ(childNames(w0), (std::vector<std::string>{"e", "a", "b", "d", "c"}));
    EXPECT_EQ(findNode(root(), "W0/c", FindMode::Leaf), c);

    TreeNode* a = findNode(root(), "W0/a", FindMode::Leaf);
    TreeNode* e = findNode(root(), "W0/e", FindMode::Leaf);
    // The two nodes exchange orders and each is re-placed. a takes -3 and moves to the front; e
    // takes 10 and goes after the existing 10s, which leaves it last.
    ASSERT_EQ(swapOrder(a, e), 1);
    EXPECT_EQ(a->order, -3);
    EXPECT_EQ(e->order, 10);
    EXPECT_EQ(childNames(w0), (std::vector<std::string>{"a", "b", "d", "c", "e"}));
    // A null node makes both calls return 0.
    EXPECT_EQ(setOrder(nullptr, 1), 0);
    EXPECT_EQ(swapOrder(a, nullptr), 0);
}

TEST_F(TreeTest, PathsGoThroughSetsOnly)
{
    make("a", LeafNode);
    EXPECT_EQ(findNode(root(), "a/b", FindMode::Either), nullptr);
    // A path can step only through sets, so a leaf in the middle makes both lookup and creation
    // fail, and creation reports one error.
    EXPECT_EQ(createNode(root(), "a/b", LeafNode, 0), nullptr);  // a is no set
    ASSERT_EQ(t.engine.diagnostics.errors.size(), 1u);
    EXPECT_EQ(t.engine.diagnostics.errors[0].number, 100230);

    make("s", SetNode);
    make("s/t", SetNode);
    TreeNode* deep = make("s/t/u", LeafNode);
    EXPECT_EQ(findNode(root(), "s/t/u", FindMode::Leaf), deep);
    // findParent gives the set that holds the last component of the path.
    EXPECT_EQ(findParent(root(), "s/t/u"), findNode(root(), "s/t", FindMode::Set));
    // An empty path is refused with its own error number, distinct from the non-set error above.
    EXPECT_EQ(createNode(root(), std::string_view{}, LeafNode, 0), nullptr);
    EXPECT_EQ(t.engine.diagnostics.errors.back().number, 900020);
}

TEST_F(TreeTest, RemoveThenCreateFindsTheNewNode)
{
    TreeNode* old = make("n", LeafNode);
    // removeNode only unlinks the node, so it can still be given to freeNode later.
    removeNode(old);
    EXPECT_EQ(findNode(root(), "n", FindMode::Leaf), nullptr);
    TreeNode* fresh = make("n", LeafNode);
    EXPECT_EQ(findNode(root(), "n", FindMode::Leaf), fresh);
    // Freeing a node that is already unlinked leaves the newer node of the same name untouched.
    freeNode(old);  // already out of the tree
    EXPECT_EQ(findNode(root(), "n", FindMode::Leaf), fresh);

    // A name created twice hides the older node until the newer goes.
    TreeNode* twice = make("n", LeafNode);
    EXPECT_EQ(findNode(root(), "n", FindMode::Leaf), twice);
    freeNode(twice);
    EXPECT_EQ(findNode(root(), "n", FindMode::Leaf), fresh);
}

TEST_F(TreeTest, AParentHoldsAtMost4096Children)
{
    TreeNode* s = make("s", SetNode);
    // numberedName appends ".i" to the base (the last lookup reads "s/n.4095"), and each node's
    // order is its index.
    for (int i = 0; i < maxChildren; ++i) ASSERT_NE(createNode(root(), numberedName("s/n", i), LeafNode, i), nullptr);
    // Child number 4097 is refused with an error; neither the count nor the lookups change.
    EXPECT_EQ(createNode(root(), "s/extra", LeafNode, 0), nullptr);
    EXPECT_EQ(t.engine.diagnostics.errors.back().number, 100010);
    EXPECT_EQ(s->childCount, maxChildren);
    EXPECT_EQ(findNode(root(), "s/extra", FindMode::Leaf), nullptr);
    EXPECT_EQ(findNode(root(), "s/n.4095", FindMode::Leaf)->order, 4095);
}

// Probe counts its own destruction through a reference, so the test can see exactly when the tree
// drops a payload.
struct Probe : NodePayload {
    explicit Probe(int& d) : destroyed(d) {}
    ~Probe() override { ++destroyed; }
    int& destroyed;
};

TEST_F(TreeTest, FreeingClearsReferencesAndReleasesPayloads)
{
    int destroyed = 0;
    auto shared = std::make_shared<Probe>(destroyed);
    TreeNode* s = make("s", SetNode);
    TreeNode* a = make("s/a", LeafNode);
    TreeNode* b = make("s/b", LeafNode);
    make("s/inner", SetNode);
    TreeNode* deep = make("s/inner/c", LeafNode);
    a->payload = shared;
    b->payload = shared;
    deep->payload = std::make_shared<Probe>(destroyed);
    // After this reset, only a and b hold the shared payload, so it dies with the last of them.
    shared.reset();

    NodeRef refA(a), refS(s), refDeep(deep);
    NodeRef copy = refA;
    // Freeing a node clears every NodeRef to it, copies included.
    freeNode(a);
    EXPECT_FALSE(refA);
    EXPECT_FALSE(copy);
    EXPECT_EQ(destroyed, 0);  // b still holds the shared payload
    // freeSubtree frees everything under s, the nested set included, which destroys both payloads.
    // s itself stays, with no children and its reference still live.
    freeSubtree(s);
    EXPECT_EQ(destroyed, 2);
    EXPECT_FALSE(refDeep);
    EXPECT_TRUE(refS);
    EXPECT_EQ(s->childCount, 0);
    EXPECT_EQ(s->firstChild, nullptr);
    freeNode(s);
    EXPECT_FALSE(refS);
}

TEST_F(TreeTest, APinnedNodeIsFreedWhenReleased)
{
    int destroyed = 0;
    TreeNode* task = make("task", LeafNode);
    task->payload = std::make_shared<Probe>(destroyed);
    NodeRef ref(task);
    pinNode(task);
    // A pinned node leaves the tree and loses its references at once, but its storage and payload
    // last until unpinNode.
    freeNode(task);
    EXPECT_EQ(findNode(root(), "task", FindMode::Leaf), nullptr);  // out of the tree at once
    EXPECT_FALSE(ref);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(task->name, "task");  // still readable by whoever pinned it
    unpinNode(task);
    EXPECT_EQ(destroyed, 1);
}

TEST(DefaultTrees, StartUpNodes)
{
    test::TestEngine t;
    // createDefaultTrees fills the layers, tasks, sounds and menus trees, with the nodes, orders
    // and current paths checked below.
    ASSERT_EQ(createDefaultTrees(), 0);
    TreeState& trees = t.engine.trees;
    TreeNode* w0 = findNode(trees.layers.root.get(), "W0", FindMode::Set);
    ASSERT_NE(w0, nullptr);
    EXPECT_EQ(w0->order, 1);
    // Window 0's display target is a reference to W0, so freeing W0 clears it, as the last check
    // shows.
    EXPECT_EQ(t.engine.windows.windows[0].displayTarget.get(), w0);
    EXPECT_EQ(findNode(trees.tasks.root.get(), "", FindMode::Set)->order, 100);
    EXPECT_EQ(findNode(trees.tasks.root.get(), "SYSTEM", FindMode::Leaf)->order, 100);
    EXPECT_EQ(findNode(trees.sounds.root.get(), "S0", FindMode::Set)->order, 1);
    EXPECT_EQ(findNode(trees.menus.root.get(), "M0", FindMode::Set)->order, 0);
    EXPECT_EQ(trees.layers.currentPath, "W0");
    EXPECT_EQ(trees.tasks.currentPath, "");
    EXPECT_EQ(trees.sounds.currentPath, "S0");
    EXPECT_EQ(trees.menus.currentPath, "M0");
    freeNode(w0);
    EXPECT_FALSE(t.engine.windows.windows[0].displayTarget);
}

// Creates, re-orders and frees thousands of nodes against a plain model,
// checking order, lookups and counts after every step.
TEST(TreeRandom, AgreesWithAModel)
{
    test::TestEngine t;
    ObjectTree tree;
    // A fixed seed makes every run replay the same sequence of steps.
    std::mt19937 rng(12345);
    struct Entry {
        std::string name;
        NodeKind kind;
        int64_t order;
        // seq is when the entry last got its order. Ties in order sort by it, matching the tree's
        // placement of new or re-ordered nodes after their equals.
        uint64_t seq;
        TreeNode* node;
    };
    // The model: for each set path, its children in creation sequence.
    std::map<std::string, std::vector<Entry>> model{{"", {}}};
    // This maps each known set path to its node, with "" as the root. Parents are drawn from here.
    std::map<std::string, TreeNode*> sets{{"", tree.root.get()}};
    uint64_t seq = 0;
    auto pathOf = [](const std::string& parent, const std::string& name) { return parent.empty() ? name : parent + "/" + name; };

    auto check = [&](const std::string& parentPath) {
        TreeNode* parent = sets.at(parentPath);
        // This is a copy, so sorting leaves the model's creation sequence intact. Every seq is
        // unique, so the sort has exactly one result.
        auto expected = model[parentPath];
        std::stable_sort(expected.begin(), expected.end(), [](const Entry& a, const Entry& b) {
            return a.order != b.order ? a.order < b.order : a.seq < b.seq;
        });
        ASSERT_EQ(parent->childCount, static_cast<int32_t>(expected.size()));
        const TreeNode* c = parent->firstChild;
        for (const auto& e : expected) {
            ASSERT_EQ(c, e.node);
            ASSERT_EQ(c->parent, parent);
            FindMode mode = e.kind == SetNode ? FindMode::Set : FindMode::Leaf;
            ASSERT_EQ(findNode(tree.root.get(), pathOf(parentPath, e.name), mode), e.node);
            c = c->nextSibling;
        }
        ASSERT_EQ(c, nullptr);
        // lastChild must be the tail of the sorted model, or null when the set is empty.
        ASSERT_EQ(parent->lastChild, expected.empty() ? nullptr : expected.back().node);
    };

    for (int step = 0; step < 6000; ++step) {
        // The parent is chosen uniformly among the sets known now.
        auto it = std::next(sets.begin(), static_cast<long>(rng() % sets.size()));
        std::string parentPath = it->first;
        auto& children = model[parentPath];
        int action = static_cast<int>(rng() % 10);
        // Actions 0–4 create, 5–7 re-order and 8–9 free. A parent with no children always creates.
        if (action < 5 || children.empty()) {
            std::string name = "n" + std::to_string(rng() % 400);
            // One new node in eight is a set, and only while there are fewer than 60 sets, which
            // keeps the number of parents bounded.
            NodeKind kind = (rng() % 8 == 0 && sets.size() < 60) ? SetNode : LeafNode;
            FindMode mode = kind == SetNode ? FindMode::Set : FindMode::Leaf;
            std::string path = pathOf(parentPath, name);
            // A second node of the same name and kind would hide the first, but the model keeps
            // one entry per name and kind.
            if (findNode(tree.root.get(), path, mode)) continue;  // callers look up first
            // Orders run only from -3 to 3, so ties are frequent and the tie order by sequence
            // gets exercised.
            int64_t order = static_cast<int64_t>(rng() % 7) - 3;
            TreeNode* n = createNode(tree.root.get(), path, kind, order);
            ASSERT_NE(n, nullptr);
            children.push_back({name, kind, order, ++seq, n});
            if (kind == SetNode) {
                sets[path] = n;
                model[path];
            }
        } else if (action < 8) {
            auto& e = children[rng() % children.size()];
            e.order = static_cast<int64_t>(rng() % 7) - 3;
            // A fresh sequence number matches setOrder, which places the node after its existing
            // equals.
            e.seq = ++seq;
            setOrder(e.node, e.order);
        } else {
            size_t i = rng() % children.size();
            Entry e = children[i];
            children.erase(children.begin() + static_cast<long>(i));
            if (e.kind == SetNode) {
                // The set and everything below it leave the model.
                std::string path = pathOf(parentPath, e.name);
                for (auto m = model.begin(); m != model.end();) {
                    // rfind with position 0 tests for a prefix. The trailing '/' keeps, for
                    // example, "n1" from also dropping "n10".
                    if (m->first == path || m->first.rfind(path + "/", 0) == 0) {
                        sets.erase(m->first);
                        m = model.erase(m);
                    } else {
                        ++m;
                    }
                }
            }
            // freeNode frees the whole subtree of a set, which is why the model drops every path
            // below it above.
            freeNode(e.node);
        }
        // Each step checks only the parent it touched; the loop after the run checks every set.
        check(parentPath);
    }
    for (const auto& [path, node] : sets) check(path);
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());
}

}  // namespace
}  // namespace kv
