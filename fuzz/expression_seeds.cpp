// Writes a few expressions, each behind its kind byte, as the starting corpus.
#include "expression.h"

#include <filesystem>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    std::filesystem::path out(argv[1]);
    std::filesystem::create_directories(out);
    using kv::tools::Expression;
    const Expression seeds[] = {
        Expression().integer(7).integer(2).op('/'),
        Expression().text("ab").text("cd").op('+').op('i'),
        Expression().element(1000, {Expression().integer(1), Expression().integer(2)}).real(0.5).op('*'),
        Expression().element(50, {Expression().integer(1000), Expression().integer(1), Expression().integer(0)}),
        Expression().whole(1002).variable(1001, '`').op('s'),
        // Integer-only code: the integer path and the walk must agree.
        Expression()
            .element(1000, {Expression().integer(1), Expression().variable(1000).integer(3).op('%')})
            .variable(10)
            .op('-')
            .op('R'),
        Expression().variable(1000).element(12, {Expression().integer(2)}).op('+').integer(0).op('/'),
        // Halves of 24 bytes: an indirect element, then the indirect value
        // alone, which must not read the reference the first half left.
        Expression()
            .element(50, {Expression().integer(1000), Expression().integer(1), Expression().integer(0)})
            .variable(50)
            .op(',').op(',').op(',').op(',').op(',').op(','),
    };
    int i = 0;
    for (const auto& e : seeds) {
        std::ofstream f(out / ("seed" + std::to_string(i++)), std::ios::binary);
        f.put(static_cast<char>(1 + i % 4));
        f.write(reinterpret_cast<const char*>(e.bytes().data()), static_cast<std::streamsize>(e.bytes().size()));
    }
    return 0;
}
