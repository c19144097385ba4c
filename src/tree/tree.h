// The four trees of named objects: layers, tasks, sounds and menus. Paths
// are slash-separated; siblings are ordered by a 64-bit order key, and each
// set indexes its children by name so that lookups do not walk siblings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// What a node carries: a layer, task, sound or menu record. Shared by the
// nodes that hold it.
class NodePayload {
public:
    virtual ~NodePayload() = default;
};

enum NodeKind : uint8_t { LeafNode = 0, SetNode = 1 };

struct TreeNode;
class NodeRef;

// A set's index of its children by key and name: open addressing over the
// name hash, so a lookup costs the same for 10 children or 4000.
struct ChildIndex {
    std::vector<TreeNode*> slots;
    uint32_t count = 0;
};

constexpr int32_t maxChildren = 4096;

struct TreeNode {
    TreeNode* firstChild = nullptr;
    TreeNode* lastChild = nullptr;
    TreeNode* prevSibling = nullptr;
    TreeNode* nextSibling = nullptr;
    TreeNode* parent = nullptr;
    std::string name;  // the last path component; empty for a root
    uint32_t key = 0;  // kind << 31 | name hash
    int64_t order = 0;
    NodeKind kind = LeafNode;
    std::shared_ptr<NodePayload> payload;
    int32_t childCount = 0;
    std::unique_ptr<ChildIndex> index;

    // Where the node stands among siblings of equal order: later links go after.
    uint64_t linkSequence = 0;
    uint64_t linksMade = 0;  // as a parent: links made so far
    // An older node of the same key and name that this one hides in the index.
    TreeNode* shadowed = nullptr;
    // While pinned (a running task), freeing only takes the node out of its
    // tree; the memory goes when the last pin is released.
    int32_t pins = 0;
    bool freePending = false;
    std::vector<NodeRef*> refs;  // references to clear when the node goes
};

// A reference to a node kept outside the tree (a window's display target,
// the running task, a cursor layer): it becomes null when the node is freed.
class NodeRef {
public:
    friend void detachRefs(TreeNode* node);
    NodeRef() = default;
    explicit NodeRef(TreeNode* node) { reset(node); }
    NodeRef(const NodeRef& other) { reset(other.node_); }
    NodeRef& operator=(const NodeRef& other);
    NodeRef& operator=(TreeNode* node);
    ~NodeRef() { reset(nullptr); }
    void reset(TreeNode* node);
    TreeNode* get() const { return node_; }
    TreeNode* operator->() const { return node_; }
    explicit operator bool() const { return node_ != nullptr; }

private:
    TreeNode* node_ = nullptr;
};

// Makes every reference to `node` null.
void detachRefs(TreeNode* node);

// The key of a name: MurmurHash2 with bit 31 cleared, the kind in bit 31.
uint32_t nodeKey(std::string_view name, NodeKind kind);

// Resolves `path` against `current` into `out`, an absolute path with no
// leading or trailing '/'. 0 a leaf path, 1 a set path (it ended in '/'),
// -1 after reporting a space in a component (100242); media names allow them.
int resolvePath(std::string& out, std::string_view path, std::string_view current, bool allowSpaces = false);

enum class FindMode { Leaf = 0, Set = 1, Either = 2 };
// The child of `parent` with this key and name (the newest one), or null.
TreeNode* findChild(const TreeNode* parent, uint32_t key, std::string_view name);
// The text after the path's last '/', stepping over double-byte characters.
std::string_view lastComponent(std::string_view path);
TreeNode* findNode(TreeNode* root, std::string_view path, FindMode mode);
// The set that holds the path's last component; reports 100230 with the
// missing component and returns null when one is missing.
TreeNode* findParent(TreeNode* root, std::string_view path);
// Creates, links and indexes a node; null after a reported error. Callers
// look up first: an existing node of that name is hidden, not replaced.
TreeNode* createNode(TreeNode* root, std::string_view path, NodeKind kind, int64_t order);
// Moves a node among its siblings; 0 when the node or its parent is missing.
int setOrder(TreeNode* node, int64_t order);
int swapOrder(TreeNode* a, TreeNode* b);
// Takes a node out of its parent's index and sibling list.
void removeNode(TreeNode* node);
// Removes a node and frees it with its payload reference; a set's children
// go first. References to it become null.
void freeNode(TreeNode* node);
// Frees every descendant of a set, not the set.
void freeSubtree(TreeNode* set);

void pinNode(TreeNode* node);
void unpinNode(TreeNode* node);

// "name.N": how a name argument followed by a number names a leaf.
std::string numberedName(std::string_view name, int64_t number);

// One tree: its root and the current path relative paths start from.
struct ObjectTree {
    ObjectTree();
    ~ObjectTree();
    ObjectTree(const ObjectTree&) = delete;
    ObjectTree& operator=(const ObjectTree&) = delete;
    void clear();  // frees every node but the root

    std::unique_ptr<TreeNode> root;
    std::string currentPath;
};

struct TreeState {
    ObjectTree layers, tasks, sounds, menus;
};

// The default nodes of start-up: W0, the task set and SYSTEM, S0, M0.
int createDefaultTrees();

}  // namespace kv
