// The layer commands scripts create and change layers with, and the option
// switches that decide some of their behaviour.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

struct TreeNode;

// The layer a command's arguments 0 (path) and 1 (number) name: with the
// number the leaf "path.N"; a path ending in "/" names a set. `path` is
// the resolved path, `isSet` what it names, `node` the layer or null when
// there is none. -1 after a reported error, else 0.
struct NamedLayer {
    std::string path;
    bool isSet = false;
    TreeNode* node = nullptr;
};
int nameLayer(NamedLayer& out);
// The same for the path at `pathArgument` and the number at `numberArgument`.
int nameLayerAt(uint32_t pathArgument, uint32_t numberArgument, NamedLayer& out);
// The same when only the node matters.
int findNamedLayer(TreeNode*& node);

int32_t layerHandler();         // 1
int32_t optionSwitchHandler();  // 14

}  // namespace kv
