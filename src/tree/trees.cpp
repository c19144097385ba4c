// The four trees and the nodes that start-up puts in them.
#include "core/engine.h"
#include "tree/tree.h"

namespace kv {

ObjectTree::ObjectTree() : root(std::make_unique<TreeNode>()) { root->kind = SetNode; }

ObjectTree::~ObjectTree() { clear(); }

void ObjectTree::clear()
{
    freeSubtree(root.get());
    detachRefs(root.get());
}

int createDefaultTrees()
{
    Engine& e = engine();
    TreeState& t = e.trees;
    t.layers.currentPath = "W0";
    t.tasks.currentPath = "";
    t.sounds.currentPath = "S0";
    t.menus.currentPath = "M0";
    TreeNode* w0 = createNode(t.layers.root.get(), "W0", SetNode, 1);
    TreeNode* taskSet = createNode(t.tasks.root.get(), "", SetNode, 100);
    TreeNode* system = createNode(t.tasks.root.get(), "SYSTEM", LeafNode, 100);
    TreeNode* s0 = createNode(t.sounds.root.get(), "S0", SetNode, 1);
    TreeNode* m0 = createNode(t.menus.root.get(), "M0", SetNode, 0);
    if (!w0 || !taskSet || !system || !s0 || !m0) return 1;
    // The layer set W0 is what window 0 shows.
    e.windows.windows[0].displayTarget = w0;
    return 0;
}

}  // namespace kv
