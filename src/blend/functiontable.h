// How a build's kernels fill the two tables. A build is a class with
//   template <int Row, int Mode, bool Full> static constexpr bool accelerates;
//   template <int Row, int Mode, bool Full> static void kernel(...);   // a BlendKernel
//   static void primitives(Primitives&);  // the primitives that are not kernels
// Cells it does not accelerate keep the base build's functions. Each build
// instantiates this in its own file with a class of internal linkage.
#pragma once

#include "blend/blend.h"

#include <type_traits>
#include <utility>

namespace kv::blendtable {

template <BlendKernel K>
void asRow(uint32_t* dst, const uint32_t* src, size_t count)
{
    K(dst, src, nullptr, count, fullOpacity, nullptr);
}

template <BlendKernel K>
void asRowOpacity(uint32_t* dst, const uint32_t* src, size_t count, int32_t opacity)
{
    K(dst, src, nullptr, count, opacity, nullptr);
}

template <BlendKernel K>
void asMaskRow(uint32_t* dst, const uint32_t* src, const uint32_t* mask, size_t count, const int32_t* weights)
{
    K(dst, src, mask, count, fullOpacity, weights);
}

template <class Build, int Row, int Mode, bool Full>
constexpr BlendKernel cell(BlendKernel base)
{
    if constexpr (Build::template accelerates<Row, Mode, Full>)
        return &Build::template kernel<Row, Mode, Full>;
    else
        return base;
}

template <class Build, int Row, int Mode, bool Full, class Op>
constexpr Op primitive(Op base)
{
    if constexpr (!Build::template accelerates<Row, Mode, Full>)
        return base;
    else if constexpr (std::is_same_v<Op, RowOp>)
        return &asRow<&Build::template kernel<Row, Mode, Full>>;
    else if constexpr (std::is_same_v<Op, RowOpacityOp>)
        return &asRowOpacity<&Build::template kernel<Row, Mode, Full>>;
    else
        return &asMaskRow<&Build::template kernel<Row, Mode, Full>>;
}

// Rows 0 and 1 have a kernel per opacity case. Row 2 uses its general form
// for both, except mode 0 at opacity 256 (the mask-weight primitive). Row 3
// has one kernel per mode.
template <class Build, int Mode>
constexpr void fillMode(PixelFunctions& f, const PixelFunctions& base)
{
    auto& k = f.kernels;
    const auto& b = base.kernels;
    k[0][Mode][0] = cell<Build, 0, Mode, false>(b[0][Mode][0]);
    k[0][Mode][1] = cell<Build, 0, Mode, true>(b[0][Mode][1]);
    k[1][Mode][0] = cell<Build, 1, Mode, false>(b[1][Mode][0]);
    k[1][Mode][1] = cell<Build, 1, Mode, true>(b[1][Mode][1]);
    k[2][Mode][0] = cell<Build, 2, Mode, false>(b[2][Mode][0]);
    k[2][Mode][1] = Mode == 0 ? cell<Build, 2, 0, true>(b[2][0][1]) : k[2][Mode][0];
    k[3][Mode][0] = cell<Build, 3, Mode, false>(b[3][Mode][0]);
    k[3][Mode][1] = k[3][Mode][0];
}

template <class Build, size_t... Modes>
constexpr void fillKernels(PixelFunctions& f, const PixelFunctions& base, std::index_sequence<Modes...>)
{
    (fillMode<Build, static_cast<int>(Modes)>(f, base), ...);
}

template <class Build>
constexpr PixelFunctions makeFunctions(const char* name, const PixelFunctions& base)
{
    PixelFunctions f = base;
    f.name = name;
    fillKernels<Build>(f, base, std::make_index_sequence<blendModeCount>());
    Primitives& p = f.primitives;
    const Primitives& b = base.primitives;
    p.blendOpacity = primitive<Build, 0, 0, false>(b.blendOpacity);
    p.blendAlpha = primitive<Build, 1, 0, true>(b.blendAlpha);
    p.blendAlphaOpacity = primitive<Build, 1, 0, false>(b.blendAlphaOpacity);
    p.blendMask = primitive<Build, 2, 0, true>(b.blendMask);
    p.add = primitive<Build, 0, 1, true>(b.add);
    p.addOpacity = primitive<Build, 0, 1, false>(b.addOpacity);
    p.addAlpha = primitive<Build, 1, 1, true>(b.addAlpha);
    p.addAlphaOpacity = primitive<Build, 1, 1, false>(b.addAlphaOpacity);
    p.subtract = primitive<Build, 0, 2, true>(b.subtract);
    p.multiply = primitive<Build, 0, 3, true>(b.multiply);
    p.screen = primitive<Build, 0, 5, true>(b.screen);
    p.screenOpacity = primitive<Build, 0, 5, false>(b.screenOpacity);
    p.lighten = primitive<Build, 0, 6, true>(b.lighten);
    p.darken = primitive<Build, 0, 7, true>(b.darken);
    p.linearBurn = primitive<Build, 0, 13, true>(b.linearBurn);
    p.linearLight = primitive<Build, 0, 17, true>(b.linearLight);
    Build::primitives(p);
    return f;
}

}  // namespace kv::blendtable
