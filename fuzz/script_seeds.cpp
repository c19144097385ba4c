// Writes compiled scripts and declaration lists as the fuzzer's starting corpus.
#include "declarations.h"
#include "scriptwriter.h"
#include "settingswriter.h"

#include <filesystem>

int main(int argc, char** argv)
{
    using namespace kv::tools;
    // Exits with 2 unless exactly one argument, the output folder, is given.
    if (argc != 2) return 2;
    std::filesystem::path out(argv[1]);
    std::filesystem::create_directories(out);
    const auto key = kv::deriveScriptKey(kv::scriptKeyText);
    ScriptBuilder b;
    b.line(1).wait(1, 20);
    // The if chain runs to endIf: a counted loop sits in its elseIf branch, a while in its
    // otherwise branch.
    b.beginIf(Expression().variable(1000).integer(2).op('<'));
    b.call(Expression().text("sub"), {Expression().integer(1)}, {Expression().real(2.5)}, {Expression().text("t")});
    b.elseIf(Expression().integer(0));
    b.beginLoop(Expression().integer(3));
    b.breakLoop();
    b.endLoop();
    b.otherwise();
    b.beginWhile(Expression().integer(1));
    b.breakWhile();
    b.endWhile();
    b.endIf();
    // One jump names its label as text, the next takes it from variable 1001.
    b.jump(Expression().text("SYSTEM_START"));
    b.jump(Expression().variable(1001));
    b.ret({Expression().integer(4)});
    // Written with the key derived above, the same derivation the script fuzzer sets up.
    writeBinaryFile((out / "script").string(), b.write(key));

    Declaration text;
    // Comma operators set several fields in one statement.
    text.variable = 1000, text.type = 3, text.dimensions = {3};
    text.text.text("abc");
    Declaration local;
    local.scope = 2, local.variable = 1001, local.dimensions = {2, 2}, local.integer = 4;
    Declaration real;
    real.scope = 3, real.group = 2, real.variable = 1002, real.type = 2, real.real = 0.5;
    writeBinaryFile((out / "declarations").string(), writeDeclarations({text, local, real}));
    return 0;
}
