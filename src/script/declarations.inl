#pragma once

#include "core/bytes.h"

namespace kv {

template <typename Visit>
bool walkDeclarations(std::span<const uint8_t> d, Visit&& visit)
{
    if (d.size() < 10) return false;
    size_t count = readLE16(d.data() + 8), pos = 10;
    for (size_t i = 0; i < count; ++i) {
        if (d.size() - pos < 8) return false;
        const uint8_t* p = d.data() + pos;
        DeclarationView v{p[0], p[1], readLE16(p + 2), readLE16(p + 4), p[6], p[7], p + 8, nullptr, 0};
        if (v.dimensionCount > 8) return false;
        size_t size = 8 + 4 * size_t{v.dimensionCount};
        if (d.size() - pos < size) return false;
        if (v.type == 1 || v.type == 2) {
            if (d.size() - pos - size < 8) return false;
            v.value = p + size;
            size += 8;
        } else if (v.type == 3) {
            if (d.size() - pos - size < 2) return false;
            v.textLength = readLE16(p + size);
            if (d.size() - pos - size - 2 < v.textLength) return false;
            v.value = p + size + 2;
            size += 2 + size_t{v.textLength};
        }
        if (!visit(v)) return true;
        pos += size;
    }
    return true;
}

}  // namespace kv
