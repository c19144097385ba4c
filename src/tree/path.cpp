// Paths: resolution against a current path, and lookups along them.
#include "core/engine.h"
#include "core/text.h"
#include "tree/tree.h"

namespace kv {

namespace {

size_t charWidth(std::string_view text, size_t i)
{
    // A lead byte with a byte after it spans two bytes, so its trail byte is never taken for '/',
    // '.', ':' or ' '; a lead byte at the very end counts as one.
    return isSjisLead(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
}

// Calls `visit(component, isLast)` for each '/'-separated component.
template <typename Visit>
bool forEachComponent(std::string_view path, Visit visit)
{
    size_t start = 0;
    for (size_t i = 0; i < path.size(); i += charWidth(path, i)) {
        if (path[i] == '/') {
            if (!visit(path.substr(start, i - start), false)) return false;
            start = i + 1;
        }
    }
    // The last component is visited even when empty: "a/b/" gives a, b, then an empty last one. A
    // false from visit stops the walk.
    return visit(path.substr(start), true);
}

bool hasSpace(std::string_view text)
{
    for (size_t i = 0; i < text.size(); i += charWidth(text, i))
        if (text[i] == ' ') return true;
    return false;
}

}  // namespace

std::string_view lastComponent(std::string_view path)
{
    std::string_view last = path;
    forEachComponent(path, [&](std::string_view c, bool isLast) {
        if (isLast) last = c;
        return true;
    });
    return last;
}

int resolvePath(std::string& out, std::string_view path, std::string_view current, bool allowSpaces)
{
    out.clear();
    bool special = false;
    for (size_t i = 0; i < path.size(); i += charWidth(path, i))
        special = special || path[i] == '.' || path[i] == ':' || path[i] == '/';

    std::string working;
    if (!special) {
        // No '.', ':' or '/': the path is a name in the current set, so with current W0, abc
        // becomes W0/abc.
        working = current.empty() ? std::string(path) : std::string(current) + "/" + std::string(path);
    } else if (path.substr(0, 2) == ":/") {
        // ':/' and, below, ':' start from the root: ':/W1/a' becomes W1/a whatever the current
        // path.
        working = path.substr(2);
    } else if (path.substr(0, 1) == ":") {
        working = path.substr(1);
    } else {
        if (!current.empty()) working = std::string(current) + "/";
        // A leading '/' is dropped, yet the path stays relative to the current one.
        working += path.substr(path.substr(0, 1) == "/" ? 1 : 0);
    }
    // A name with a space is refused, also when it needs no resolving.
    if (!allowSpaces && hasSpace(working)) {
        reportError(100242, 1, working);
        return -1;
    }
    if (!special) {
        out = std::move(working);
        return 0;
    }

    // Component by component: "./" is dropped, "../" takes the last written
    // component away; at the end "." and ".." are ordinary names.
    std::vector<size_t> starts;
    bool endsWithSlash = false;
    // Example: current W0 and path ../W1/a/ give W0/../W1/a/; W0 is written then taken away by ..,
    // W1/ and a/ follow, and the empty last component sets endsWithSlash, so the result is W1/a
    // with 1.
    forEachComponent(working, [&](std::string_view c, bool isLast) {
        if (isLast) endsWithSlash = c.empty();
        if (!isLast && c == ".") return true;
        if (!isLast && c == "..") {
            // A .. with nothing written is ignored, so a path never climbs above the root.
            if (!starts.empty()) {
                out.resize(starts.back());
                starts.pop_back();
            }
            return true;
        }
        starts.push_back(out.size());
        out += c;
        if (!isLast) out += '/';
        return true;
    });
    // Only a '/' that separated components counts: a double-byte character
    // may end in the same byte.
    if (endsWithSlash && !out.empty()) {
        out.pop_back();
        return 1;
    }
    return 0;
}

TreeNode* findNode(TreeNode* root, std::string_view path, FindMode mode)
{
    TreeNode* node = root;
    TreeNode* found = nullptr;
    forEachComponent(path, [&](std::string_view c, bool isLast) {
        if (!isLast) {
            // Each component but the last must be a set; a missing one stops the walk and found
            // stays null.
            node = findChild(node, nodeKey(c, SetNode), c);
            return node != nullptr;
        }
        switch (mode) {
        case FindMode::Leaf: found = findChild(node, nodeKey(c, LeafNode), c); break;
        case FindMode::Set: found = findChild(node, nodeKey(c, SetNode), c); break;
        case FindMode::Either: {
            // The one that comes first among the siblings.
            TreeNode* leaf = findChild(node, nodeKey(c, LeafNode), c);
            TreeNode* set = findChild(node, nodeKey(c, SetNode), c);
            // Example: a leaf of order 5 and a set of order 3 give the set; with equal orders the
            // one linked first wins.
            found = leaf;
            if (!leaf || (set && (set->order < leaf->order ||
                                  (set->order == leaf->order && set->linkSequence < leaf->linkSequence))))
                found = set;
            break;
        }
        }
        return true;
    });
    return found;
}

TreeNode* findParent(TreeNode* root, std::string_view path)
{
    TreeNode* node = root;
    bool ok = forEachComponent(path, [&](std::string_view c, bool isLast) {
        if (isLast) return true;
        node = findChild(node, nodeKey(c, SetNode), c);
        if (!node) reportError(100230, 1, c);
        return node != nullptr;
    });
    // Only the components before the last are looked up; the last need not exist.
    return ok ? node : nullptr;
}

std::string numberedName(std::string_view name, int64_t number)
{
    // For name ab and number 3 this gives ab.3.
    return std::string(name) + "." + std::to_string(number);
}

}  // namespace kv
