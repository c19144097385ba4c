// Nodes: the per-set name index, sibling order, creation and freeing.
#include "core/engine.h"
#include "core/hash.h"
#include "tree/tree.h"

#include <algorithm>
#include <bit>

namespace kv {

namespace {

// ---------------------------------------------------------------- index
uint32_t slotOf(uint32_t key, size_t capacity)
{
    // Fibonacci hashing of the key's bits; capacity is a power of two.
    int bits = std::countr_zero(capacity);
    // The key times the 32-bit golden-ratio constant mixes its bits, and the product's top `bits`
    // bits pick the slot: with 16 slots bits is 4, giving 0 to 15.
    return static_cast<uint32_t>((key * 2654435769u) >> (32 - bits));
}

bool sameNode(const TreeNode* n, uint32_t key, std::string_view name) { return n->key == key && n->name == name; }

// The slot that holds (key, name), or the empty slot where it would go.
size_t probe(const ChildIndex& index, uint32_t key, std::string_view name)
{
    size_t mask = index.slots.size() - 1;
    // Linear probing from the key's home slot, comparing the name too since names can share a key;
    // the table stays at most half full, so an empty slot ends the search.
    for (size_t i = slotOf(key, index.slots.size());; i = (i + 1) & mask) {
        const TreeNode* n = index.slots[i];
        if (!n || sameNode(n, key, name)) return i;
    }
}

void rehash(ChildIndex& index, size_t capacity)
{
    std::vector<TreeNode*> old = std::move(index.slots);
    index.slots.assign(capacity, nullptr);
    for (TreeNode* n : old)
        if (n) index.slots[probe(index, n->key, n->name)] = n;
}

void indexInsert(TreeNode* parent, TreeNode* node)
{
    if (!parent->index) {
        parent->index = std::make_unique<ChildIndex>();
        parent->index->slots.assign(16, nullptr);
    }
    ChildIndex& index = *parent->index;
    // Grows before the table would pass half full: with 16 slots and count 8, the next insertion
    // first doubles it to 32.
    if ((index.count + 1) * 2 > index.slots.size()) rehash(index, index.slots.size() * 2);
    size_t i = probe(index, node->key, node->name);
    if (index.slots[i]) {
        // The newest node of a name is the one found; the older one waits
        // behind it until the newer goes.
        node->shadowed = index.slots[i];
    } else {
        // Only a newly taken slot counts, so count is the number of occupied slots.
        ++index.count;
    }
    index.slots[i] = node;
}

void indexErase(TreeNode* parent, TreeNode* node)
{
    if (!parent->index) return;
    ChildIndex& index = *parent->index;
    size_t i = probe(index, node->key, node->name);
    TreeNode* head = index.slots[i];
    if (!head) return;
    // A node hidden behind a newer one is only unlinked from the shadow chain; the slot is
    // untouched.
    if (head != node) {
        for (TreeNode* n = head; n->shadowed; n = n->shadowed)
            if (n->shadowed == node) {
                n->shadowed = node->shadowed;
                break;
            }
        node->shadowed = nullptr;
        return;
    }
    if (node->shadowed) {
        // The node it hid takes the slot back, so the slot stays taken and count is unchanged.
        index.slots[i] = node->shadowed;
        node->shadowed = nullptr;
        return;
    }
    // Backward-shift deletion keeps every probe sequence unbroken.
    size_t mask = index.slots.size() - 1;
    index.slots[i] = nullptr;
    // Walks the cluster after the hole: an entry whose home lies cyclically in (i, j] stays, any
    // other moves into the hole, which moves to j. With 16 slots and the hole at 3, an entry at 5
    // with home 2 moves to 3.
    for (size_t j = (i + 1) & mask; index.slots[j]; j = (j + 1) & mask) {
        size_t home = slotOf(index.slots[j]->key, index.slots.size());
        bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!between) {
            index.slots[i] = index.slots[j];
            index.slots[j] = nullptr;
            i = j;
        }
    }
    --index.count;
}

// ---------------------------------------------------------------- siblings
void linkChild(TreeNode* parent, TreeNode* node)
{
    node->parent = parent;
    // linkSequence breaks ties among equal orders: a later link sorts after.
    node->linkSequence = ++parent->linksMade;
    TreeNode* before = nullptr;
    // Most nodes arrive in order: the end is the place to look first.
    if (parent->lastChild && parent->lastChild->order > node->order) {
        // Walks to the first sibling of greater order, so the node goes after every sibling of
        // equal order.
        before = parent->firstChild;
        while (before && before->order <= node->order) before = before->nextSibling;
    }
    if (before) {
        node->nextSibling = before;
        node->prevSibling = before->prevSibling;
        if (before->prevSibling)
            before->prevSibling->nextSibling = node;
        else
            parent->firstChild = node;
        before->prevSibling = node;
    } else {
        node->prevSibling = parent->lastChild;
        node->nextSibling = nullptr;
        if (parent->lastChild)
            parent->lastChild->nextSibling = node;
        else
            parent->firstChild = node;
        parent->lastChild = node;
    }
    ++parent->childCount;
}

void unlinkChild(TreeNode* node)
{
    TreeNode* parent = node->parent;
    if (node->prevSibling)
        node->prevSibling->nextSibling = node->nextSibling;
    else
        parent->firstChild = node->nextSibling;
    if (node->nextSibling)
        node->nextSibling->prevSibling = node->prevSibling;
    else
        parent->lastChild = node->prevSibling;
    // The parent pointer stays: setOrder relinks under it and removeNode clears it.
    node->prevSibling = node->nextSibling = nullptr;
    --parent->childCount;
}

void destroy(TreeNode* node)
{
    node->payload.reset();
    delete node;
}

}  // namespace

void detachRefs(TreeNode* node)
{
    // Each pointer is cleared directly; reset would erase from the vector being walked.
    for (NodeRef* ref : node->refs) ref->node_ = nullptr;
    node->refs.clear();
}

NodeRef& NodeRef::operator=(const NodeRef& other)
{
    if (this != &other) reset(other.node_);
    return *this;
}

NodeRef& NodeRef::operator=(TreeNode* node)
{
    reset(node);
    return *this;
}

void NodeRef::reset(TreeNode* node)
{
    if (node_) std::erase(node_->refs, this);
    node_ = node;
    if (node_) node_->refs.push_back(this);
}

uint32_t nodeKey(std::string_view name, NodeKind kind)
{
    // A leaf and a set of one name share the low 31 bits and differ in bit 31, so their keys never
    // collide.
    return (static_cast<uint32_t>(kind) << 31) | (murmurHash2(name) & 0x7fffffffu);
}

TreeNode* findChild(const TreeNode* parent, uint32_t key, std::string_view name)
{
    if (!parent->index) return nullptr;
    return parent->index->slots[probe(*parent->index, key, name)];
}

TreeNode* createNode(TreeNode* root, std::string_view path, NodeKind kind, int64_t order)
{
    // Only a view with no data is refused; an empty path goes on and gives an empty name.
    if (path.data() == nullptr) {
        reportError(900020, 1);
        return nullptr;
    }
    TreeNode* parent = findParent(root, path);
    if (!parent) return nullptr;
    if (parent->childCount >= maxChildren) {
        reportError(100010, 1);
        return nullptr;
    }
    auto* node = new TreeNode;
    node->name = std::string(lastComponent(path));
    node->kind = kind;
    node->key = nodeKey(node->name, kind);
    node->order = order;
    // Indexed before linked; an existing node of the same kind and name becomes shadowed, not
    // replaced.
    indexInsert(parent, node);
    linkChild(parent, node);
    return node;
}

void removeNode(TreeNode* node)
{
    if (!node || !node->parent) return;
    indexErase(node->parent, node);
    unlinkChild(node);
    // Without a parent, a second removeNode, setOrder or swapOrder on this node does nothing.
    node->parent = nullptr;
}

int setOrder(TreeNode* node, int64_t order)
{
    if (!node || !node->parent) return 0;
    TreeNode* parent = node->parent;
    // Relinking gives a new linkSequence, so among equal orders the node moves after the others.
    unlinkChild(node);
    node->order = order;
    linkChild(parent, node);
    return 1;
}

int swapOrder(TreeNode* a, TreeNode* b)
{
    if (!a || !b || !a->parent || !b->parent) return 0;
    int64_t orderA = a->order;
    // orderA keeps a's old order before a moves; the two nodes may have different parents.
    setOrder(a, b->order);
    setOrder(b, orderA);
    return 1;
}

void freeSubtree(TreeNode* set)
{
    while (set->firstChild) freeNode(set->firstChild);
}

void freeNode(TreeNode* node)
{
    if (!node) return;
    freeSubtree(node);
    detachRefs(node);
    removeNode(node);
    // A pinned node stays in memory, out of its tree and with its references cleared, until
    // unpinNode takes the last pin.
    if (node->pins > 0) {
        node->freePending = true;
        return;
    }
    destroy(node);
}

void pinNode(TreeNode* node) { ++node->pins; }

void unpinNode(TreeNode* node)
{
    if (--node->pins == 0 && node->freePending) destroy(node);
}

}  // namespace kv
