/*
 * Assembles a set of text source files into the engine's binary files. Assembler::run makes two
 * passes over the sources. The first pass reads settings and every global or kept declaration from
 * all files. The second pass compiles each file's statements into that file's ScriptBuilder, and
 * only then are the goto and call label names checked. Each line is split into Tokens by Lexer and
 * parsed by recursive descent over a shared cursor (file_, line_, tokens_, pos_) that forEachLine
 * sets; fail() records an error and throws Abandon to drop the rest of the line. If any error was
 * recorded, only the sorted errors are returned; otherwise write() builds every output file.
 */
#include "assembler.h"

#include "core/text.h"
#include "script/labels.h"
#include "vm/variables.h"
#include "declarations.h"
#include "errortexts.h"
#include "scriptdata.h"
#include "scriptwriter.h"
#include "settingswriter.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace kv::kvasm {

namespace {

using tools::Expression;
using tools::ScriptArgument;
using tools::ScriptBuilder;

// The three value types; kindOf gives the declaration code 1, 2 or 3, the same codes systemValue
// reads back from a Declaration's type.
enum class Type { Integer, Float, Text };
uint8_t kindOf(Type t) { return t == Type::Integer ? 1 : t == Type::Float ? 2 : 3; }
// Used only to word type errors, such as "a float cannot go into a text".
const char* typeName(Type t) { return t == Type::Integer ? "int" : t == Type::Float ? "float" : "text"; }

// ------------------------------------------------------------------ tokens
enum class Tok { End, Name, System, Integer, Real, String, Op };

// integer is set for Integer tokens and real for Real ones. For a System token, text is the part
// after '$', and for a number it is the source spelling. column counts from 1.
struct Token {
    Tok kind = Tok::End;
    std::string text;  // name, operator or string contents
    int64_t integer = 0;
    double real = 0;
    int column = 0;
};

// Thrown to abandon the statement being read; the error is recorded.
struct Abandon {};

// Lexes a whole line in its constructor. Lexing errors go to the given vector, tagged with the
// file name and line number, and lexing then goes on, so one line can report several bad
// characters.
class Lexer {
public:
    Lexer(const std::string& line, std::vector<Error>& errors, const std::string& file, int number)
        : s_(line), errors_(errors), file_(file), line_(number)
    {
        // read() returns false at the end of the line or at a '#' outside quotes, which starts a
        // comment to the end of the line.
        while (read()) {
        }
        // The End token sits one past the last character read, or on the '#'. An error that
        // reports trailing text or a missing token points there.
        tokens_.push_back({Tok::End, "", 0, 0, static_cast<int>(pos_) + 1});
    }
    std::vector<Token>& tokens() { return tokens_; }

private:
    // Appends at most one token and returns true. It returns false only when nothing but blanks or
    // a comment is left. An unexpected character is reported, skipped and yields no token.
    bool read()
    {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r')) ++pos_;
        if (pos_ >= s_.size() || s_[pos_] == '#') return false;
        Token t;
        t.column = static_cast<int>(pos_) + 1;
        char c = s_[pos_];
        auto isName = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
        // '$' starts a system value. The characters after it may be digits, so "$50" gives a
        // System token with text "50". A lone "$" gives empty text, which reference() reports as
        // unknown.
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
            size_t start = pos_++;
            while (pos_ < s_.size() && isName(s_[pos_])) ++pos_;
            t.kind = c == '$' ? Tok::System : Tok::Name;
            // Drops the '$'. For example, "$time" at column 1 ends with pos_ at 5, giving
            // substr(1, 4) = "time".
            t.text = s_.substr(c == '$' ? start + 1 : start, pos_ - start - (c == '$' ? 1 : 0));
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t start = pos_;
            // Hex literal. A minus sign is never part of a number token; it is a separate operator
            // that unary() applies.
            if (c == '0' && pos_ + 1 < s_.size() && (s_[pos_ + 1] == 'x' || s_[pos_ + 1] == 'X')) {
                pos_ += 2;
                while (pos_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
                // The digit count excludes the "0x". Both "0x" and a 17-digit literal are
                // reported, but a token is still made.
                if (pos_ - start - 2 > 16 || pos_ - start == 2) error(t.column, "a hex number has 1 to 16 digits");
                t.kind = Tok::Integer;
                // Read as unsigned and then cast, so a full 16-digit value can come out negative;
                // for example, 0xFFFFFFFFFFFFFFFF reads as -1.
                t.integer = static_cast<int64_t>(std::strtoull(s_.c_str() + start + 2, nullptr, 16));
            } else {
                while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
                // A real needs digits before the dot. "1." reads as 1.0, while ".5" fails because
                // '.' is not an operator character.
                bool real = pos_ < s_.size() && s_[pos_] == '.';
                if (real) {
                    ++pos_;
                    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
                }
                std::string number = s_.substr(start, pos_ - start);
                t.kind = real ? Tok::Real : Tok::Integer;
                if (real)
                    t.real = std::strtod(number.c_str(), nullptr);
                else {
                    // errno is cleared so that ERANGE can only come from this strtoll. On
                    // overflow, strtoll gives the clamped limit, which the token still carries
                    // after the error.
                    errno = 0;
                    t.integer = std::strtoll(number.c_str(), nullptr, 10);
                    // For example, -9223372036854775808 is reported here, because its digits alone
                    // exceed INT64_MAX before the minus is applied.
                    if (errno == ERANGE) error(t.column, "the number " + number + " does not fit 64 bits");
                }
            }
            t.text = s_.substr(start, pos_ - start);  // for messages
        } else if (c == '"' || c == '\'') {
            quoted(t, c);
        } else {
            // Two-character operators are tried before single ones, so "<=" becomes one token and
            // never '<' followed by '='.
            static const char* two[] = {"==", "!=", "<=", ">=", "&&", "||", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
            t.kind = Tok::Op;
            for (const char* op : two)
                if (s_.compare(pos_, 2, op) == 0) t.text = op;
            if (t.text.empty()) {
                // The only single characters allowed as operators. Anything else, '.' and ';'
                // among them, is reported here.
                if (!std::strchr("+-*/%<>=!~&|^()[],:@", c)) {
                    error(t.column, std::string("unexpected character '") + c + "'");
                    // The bad character is skipped without a token, and returning true lets the
                    // rest of the line still be lexed.
                    ++pos_;
                    return true;
                }
                t.text = std::string(1, c);
            }
            // Advances by one or two characters, according to the operator matched.
            pos_ += t.text.size();
        }
        tokens_.push_back(t);
        return true;
    }

    // "..." reads the escapes \n \t \" and \\; '...' is raw, every byte as
    // it stands, so that engine file names keep their '\' separators, and
    // '' in it writes one quote. A text that the line ends keeps what it
    // read, so that the statement is still understood.
    void quoted(Token& t, char quote)
    {
        bool raw = quote == '\'';
        t.kind = Tok::String;
        // Starts just after the opening quote. The token's text collects the contents only.
        for (++pos_;;) {
            // An unclosed text keeps what it read, and the statement is still parsed with it.
            if (pos_ >= s_.size()) {
                error(t.column, raw ? "a raw text without its closing quote" : "a text without its closing quote");
                return;
            }
            char ch = s_[pos_++];
            if (ch == quote) {
                // In a raw text, a quote followed by another quote appends a single quote and
                // continues. For example, 'it''s' reads as it's. Any other quote closes the text.
                if (!raw || pos_ >= s_.size() || s_[pos_] != quote) return;
                ++pos_;
            } else if (ch == '\\' && !raw && pos_ < s_.size()) {
                ch = s_[pos_++];
                if (ch == 'n') ch = '\n';
                else if (ch == 't') ch = '\t';
                else if (ch != '"' && ch != '\\') {
                    std::string shown = std::isprint(static_cast<unsigned char>(ch)) ? std::string(" '\\") + ch + "'" : "";
                    // pos_ has already moved past the escaped character, so pos_ - 1 is the
                    // 1-based column of the backslash.
                    error(static_cast<int>(pos_) - 1,
                          "unknown escape" + shown + ": write '\\\\' for a backslash, or a raw text '...'");
                }
            }
            t.text += ch;
        }
    }
    void error(int column, const std::string& message) { errors_.push_back({file_, line_, column, message}); }

    const std::string& s_;
    size_t pos_ = 0;
    std::vector<Token> tokens_;
    std::vector<Error>& errors_;
    const std::string& file_;
    int line_;
};

// ------------------------------------------------------------------ names
struct Variable {
    // The engine variable number. User variables are numbered from firstUserVariable upward, in
    // the order declaration() meets them.
    uint16_t number = 0;
    Type type = Type::Integer;
    // Empty for a single value. Otherwise it holds one size per index.
    std::vector<int32_t> dimensions;
    // When set, reference() does not check the number of indices.
    bool anyIndex = false;  // indirect system values take any index
    // A system array named as a target without indices stays a plain variable reference, instead
    // of meaning all its elements.
    bool system = false;
};

// System values by name, with their types and dimensions from the standard
// declarations.
const std::map<std::string, uint16_t>& systemNames()
{
    // Maps a name written after '$' to a system value number. The type and dimensions of that
    // value are looked up by systemValue.
    static const std::map<std::string, uint16_t> names = {
        {"time", 0},        {"clock", 1},       {"os", 2},           {"debug", 11},      {"args", 12},
        {"argc", 13},       {"pi", 10},         {"iteration", 48},   {"int", 50},        {"float", 51},
        {"text", 52},       {"param", 53},      {"fparam", 54},      {"tparam", 55},     {"given", 56},
        {"result", 60},     {"fresult", 61},    {"tresult", 62},     {"returned", 63},   {"taskint", 67},
        {"taskfloat", 68},  {"tasktext", 69},   {"type", 70},        {"frames", 109},    {"passes", 110},
        {"message", 122},   {"messagekinds", 123}, {"project", 124}, {"taskname", 125},  {"char", 127},
        {"mousex", 133},    {"mousey", 138},    {"key", 144},        {"lastkey", 145},   {"lastbutton", 146},
        {"padup", 276},     {"paddown", 277},   {"padleft", 278},    {"padright", 279},  {"padbutton", 280},
        {"padbuttonpresses", 414},
    };
    return names;
}

// Searches the standard declarations one by one. A number with no declaration gives nullopt, which
// reference() reports as "no system value".
std::optional<Variable> systemValue(uint16_t number)
{
    // Built on the first call and reused after that.
    static const std::vector<tools::Declaration> declarations = tools::systemValueDeclarations();
    for (const auto& d : declarations)
        if (d.variable == number) {
            Variable v;
            v.number = number;
            // The inverse of kindOf: 1 means integer, 2 means float, and any other code means
            // text.
            v.type = d.type == 1 ? Type::Integer : d.type == 2 ? Type::Float : Type::Text;
            v.dimensions = d.dimensions;
            v.anyIndex = number == 50 || number == 51 || number == 52 || number == 70;
            v.system = true;
            return v;
        }
    return std::nullopt;
}

// ------------------------------------------------------------------ compiler
struct Typed {
    // Postfix code. Operands are appended first and the operator code comes after them, as
    // binary() and unary() build it.
    Expression code;
    Type type = Type::Integer;
    bool floating = false;  // a floating value inside: a text is built in floating arithmetic
    bool reference = false;  // one variable or element and nothing else
    // The evaluator kind: 1 integer, 2 floating, 3 text, 4 text with floating arithmetic.
    uint8_t kind() const { return type == Type::Text ? (floating ? 4 : 3) : type == Type::Float ? 2 : 1; }
};

// A block still waiting for its 'end'. The line number is the one reported if the file ends first.
struct Open {
    char kind;  // 'i' if, 'w' while, 'l' loop
    int line;
};

// Per-file state. number is the file's index in the source list and is used as its script number.
// Locals are filled in the second pass, when the 'local' line is reached, so a local must be
// declared above any line that uses it.
struct FileState {
    const SourceFile* source = nullptr;
    uint16_t number = 0;
    ScriptBuilder builder;
    std::map<std::string, Variable> locals;
    std::vector<Open> open;
};

// Used once, through assemble(). It keeps a reference to the sources, which must outlive it
// because each FileState points into them.
class Assembler {
public:
    explicit Assembler(const std::vector<SourceFile>& sources) : sources_(sources) {}

    Result run()
    {
        Result result;
        // With no sources, a single error under the file name "kvasm" is returned.
        if (sources_.empty()) {
            errors_.push_back({"kvasm", 0, 0, "no source files"});
            result.errors = errors_;
            return result;
        }
        // Sized once before addresses are taken; files_ is never resized afterwards, so file_
        // pointers stay valid.
        files_.resize(sources_.size());
        for (size_t i = 0; i < sources_.size(); ++i) {
            files_[i].source = &sources_[i];
            files_[i].number = static_cast<uint16_t>(i);
        }
        // Globals first, from every file, so that any file may use them.
        for (auto& f : files_)
            forEachLine(f, false, [&](std::vector<Token>& t) {
                // A settings line is read only in this pass; statement() skips it later. When
                // several settings lines exist, they are applied in file order and the last value
                // for a key wins.
                if (t[0].kind == Tok::Name && t[0].text == "settings") {
                    // Consumes the word "settings", because settings() starts at the first key.
                    take();
                    settings();
                } else {
                    declaration(f, t, true);
                }
            });
        // All globals and settings are known by this point. This lets fps_ be used by file 0 and
        // lets any file use a global declared in a later file.
        for (auto& f : files_) compile(f);
        // Runs after every file is compiled, so a goto may name a label defined later or in
        // another file.
        checkLabels();
        // Any error means no output files are written.
        if (!errors_.empty()) {
            result.errors = sorted(errors_);
            return result;
        }
        result.files = write();
        return result;
    }

private:
    // By file in the order given, then by place; an error found twice (a
    // file given twice) is kept once.
    std::vector<Error> sorted(std::vector<Error> errors) const
    {
        // Errors are ordered by the index of their source in the input. A name that matches no
        // source, such as "kvasm", sorts after all files. Two sources with the same name share the
        // first index.
        auto order = [&](const Error& e) {
            size_t i = 0;
            while (i < sources_.size() && sources_[i].name != e.file) ++i;
            return std::tuple(i, e.line, e.column);
        };
        // A stable sort keeps discovery order between errors at the same place.
        std::stable_sort(errors.begin(), errors.end(),
                         [&](const Error& a, const Error& b) { return order(a) < order(b); });
        auto same = [](const Error& a, const Error& b) {
            return a.file == b.file && a.line == b.line && a.column == b.column && a.message == b.message;
        };
        // std::unique drops an error only when it equals the one just before it in sorted order.
        errors.erase(std::unique(errors.begin(), errors.end(), same), errors.end());
        return errors;
    }

    // Reads every line of a file into tokens for `visit`; the first pass
    // (declarations) keeps quiet about lexing, which the second reports.
    // A line that does not lex is still read, so that its declaration or
    // block counts, but keeps only its lexing errors: what the parser makes
    // of the rest would only mislead.
    template <typename Visit>
    void forEachLine(FileState& f, bool reportLexing, Visit&& visit)
    {
        // In the first pass, lexing errors go into this scratch vector and are discarded.
        std::vector<Error> quiet;
        std::vector<Error>& lexing = reportLexing ? errors_ : quiet;
        const std::string& text = f.source->text;
        size_t start = 0;
        // Using <= means the text after the last newline is always read as a line. A text ending
        // in "\n" gets one more empty line, and an empty text is read as one line.
        for (int number = 1; start <= text.size(); ++number) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            // The cursor that fail(), statement() and compile() read. compile() uses line_ after
            // the loop as the last line's number.
            file_ = &f;
            line_ = number;
            const size_t before = lexing.size();
            Lexer lexer(text.substr(start, end - start), lexing, f.source->name, number);
            auto& tokens = lexer.tokens();
            // Compares counts in the sink actually used, so it works in both passes.
            const bool lexed = lexing.size() == before;
            // Taken after lexing. Erasing from this point removes only what the parser reported,
            // and the line's lexing errors stay.
            const size_t reported = errors_.size();
            // A line holding only the End token (blank, or only a comment) is not visited.
            if (tokens.size() > 1) {
                pos_ = 0;
                tokens_ = &tokens;
                // Abandon is silent here because fail() has already recorded the error.
                try {
                    visit(tokens);
                } catch (const Abandon&) {
                } catch (const std::exception& e) {
                    // What the script builder refuses that no check here caught.
                    errors_.push_back({f.source->name, number, 1, e.what()});
                }
            }
            // A line that failed to lex keeps its effects (a declaration, a block that was opened)
            // but none of its parser errors.
            if (!lexed) errors_.erase(errors_.begin() + static_cast<std::ptrdiff_t>(reported), errors_.end());
            start = end + 1;
        }
    }

    // -------------------------------------------------------------- tokens
    const Token& peek(size_t ahead = 0) const { return (*tokens_)[std::min(pos_ + ahead, tokens_->size() - 1)]; }
    // pos_ may grow past the end, but the index is clamped, so extra takes keep returning End.
    const Token& take() { return (*tokens_)[std::min(pos_++, tokens_->size() - 1)]; }
    bool isOp(const char* op, size_t ahead = 0) const { return peek(ahead).kind == Tok::Op && peek(ahead).text == op; }
    bool accept(const char* op)
    {
        if (!isOp(op)) return false;
        ++pos_;
        return true;
    }
    // The error is placed at the current file and line, at the token's column. Throwing Abandon
    // ends the statement, which forEachLine catches.
    [[noreturn]] void fail(const Token& at, const std::string& message)
    {
        errors_.push_back({file_->source->name, line_, at.column, message});
        throw Abandon{};
    }
    void expect(const char* op)
    {
        if (!accept(op)) fail(peek(), std::string("expected '") + op + "'");
    }
    std::string name()
    {
        if (peek().kind != Tok::Name) fail(peek(), "expected a name");
        return take().text;
    }
    // Only checks for the end of the line and consumes nothing.
    void endOfStatement()
    {
        if (peek().kind != Tok::End) fail(peek(), "unexpected '" + peek().text + "' after the statement");
    }

    // -------------------------------------------------------------- declarations
    // global/local/kept TYPE NAME[dims] [= constant]
    void declaration(FileState& f, std::vector<Token>& t, bool globalsPass)
    {
        // Lines that are not declarations return without an error, so the first pass can run every
        // line through here.
        if (t[0].kind != Tok::Name) return;
        const std::string& word = t[0].text;
        if (word != "global" && word != "local" && word != "kept") return;
        bool global = word != "local";
        // 'global' and 'kept' are handled in the first pass and 'local' in the second, so each
        // declaration is registered exactly once.
        if (global != globalsPass) return;
        take();
        std::string typeWord = name();
        // If the word is not a type, the line fails on the next line of code, at the type token
        // t[1]. A type that is not a name at all already failed inside name().
        Type type = typeWord == "int" ? Type::Integer : typeWord == "float" ? Type::Float : Type::Text;
        if (typeWord != "int" && typeWord != "float" && typeWord != "text")
            fail(t[1], "a variable is int, float or text, not " + typeWord);
        const Token& at = peek();
        std::string n = name();
        tools::Declaration d;
        // The scope code: 1 for global, 3 for kept, 2 for local. Globals also carry the number of
        // the file that declares them.
        d.scope = word == "global" ? 1 : word == "kept" ? 3 : 2;
        d.scriptNumber = f.number;
        d.type = static_cast<uint8_t>(kindOf(type));
        // For example, "global int grid[10][20]" gives dimensions {10, 20}. Each size must be an
        // integer literal within 1..maxElementCount.
        while (accept("[")) {
            if (peek().kind != Tok::Integer || peek().integer < 1 || peek().integer > maxElementCount)
                fail(peek(), "a dimension is a whole number from 1 to 4000000");
            d.dimensions.push_back(static_cast<int32_t>(take().integer));
            expect("]");
        }
        // Checked only after all the brackets are read, so the error points at the variable name.
        if (d.dimensions.size() > 8) fail(at, "at most 8 dimensions");
        // The starting value must be one literal, optionally preceded by '-'; expressions are not
        // accepted.
        if (accept("=")) {
            const Token& v = take();
            bool negative = false;
            const Token* value = &v;
            if (v.kind == Tok::Op && v.text == "-") {
                negative = true;
                value = &take();
            }
            if (type == Type::Text && value->kind != Tok::String) fail(*value, "a text variable starts as a text");
            if (type != Type::Text && value->kind != Tok::Integer && value->kind != Tok::Real)
                fail(*value, "a number variable starts as a number");
            double real = value->kind == Tok::Real ? value->real : static_cast<double>(value->integer);
            // A real literal for an integer variable is truncated. For example, "= -2.7" gives
            // integer 2 and real 2.7 before negation, which then makes them -2 and -2.7.
            d.integer = value->kind == Tok::Real ? static_cast<int64_t>(value->real) : value->integer;
            d.real = real;
            if (negative) d.integer = -d.integer, d.real = -d.real;
            if (type == Type::Text) d.text.text(sjis(value->text));
        } else if (type == Type::Text) {
            // Without a starting value, a text variable is given the empty text explicitly; number
            // variables keep the Declaration defaults.
            d.text.text("");
        }
        // Checked before registering, so a line with trailing tokens declares nothing.
        endOfStatement();
        auto& names = global ? globals_ : f.locals;
        // A local may not reuse a global's name. Two files can still have locals with the same
        // name, because each file has its own map.
        if (names.count(n) || (!global && globals_.count(n))) fail(at, "'" + n + "' is declared twice");
        // The variable number comes from the count of declarations so far across all files. All
        // globals are numbered first, in file order, then locals in compile order.
        d.variable = static_cast<uint16_t>(firstUserVariable + declarations_.size());
        if (d.variable >= 0xFFFF) fail(at, "too many variables");
        names[n] = {d.variable, type, d.dimensions, false, false};
        declarations_.push_back(d);
    }

    // -------------------------------------------------------------- statements
    void compile(FileState& f)
    {
        ScriptBuilder& b = f.builder;
        // Only the first source begins with the fps command, and only when a settings line gave
        // fps.
        if (f.number == 0) {
            if (fps_) b.command(28, {argument(0, Expression().integer(*fps_), Type::Integer)});
        }
        forEachLine(f, true, [&](std::vector<Token>& t) { statement(f, t); });
        // Each block left open is reported at its opening line, after the whole file has been
        // read.
        for (const Open& o : f.open)
            errors_.push_back({f.source->name, o.line, 1, "this block has no 'end'"});
        f.open.clear();
        // Running past the last line ends the game.
        b.line(static_cast<uint32_t>(line_ + 1)).end();
    }

    // Wraps a plain expression as a non-floating value, so a text passed this way always has kind
    // 3.
    static ScriptArgument argument(uint8_t number, const Expression& e, Type type, uint8_t op = 0)
    {
        return argument(number, Typed{e, type, false}, op);
    }
    // The argument's kind comes from Typed::kind, so text built with floating arithmetic is marked
    // as kind 4.
    static ScriptArgument argument(uint8_t number, const Typed& v, uint8_t op = 0)
    {
        ScriptArgument a;
        a.number = number;
        a.kind = v.kind();
        a.op = op;
        a.expression = v.code;
        return a;
    }

    void statement(FileState& f, std::vector<Token>& t)
    {
        ScriptBuilder& b = f.builder;
        // Every statement records its source line with the builder before emitting anything.
        b.line(static_cast<uint32_t>(line_));
        const Token& first = peek();
        // NAME:  a label
        if (first.kind == Tok::Name && isOp(":", 1)) {
            take();
            take();
            endOfStatement();
            if (labels_.count(first.text)) fail(first, "the label '" + first.text + "' is defined twice");
            if (first.text.size() > 255) fail(first, "a label name is at most 255 bytes");
            // For example, a label inside an if and one loop counts loops = 1 and other blocks =
            // 1, and both must stay within maxLoopDepth and maxBlockDepth.
            auto loops = std::count_if(f.open.begin(), f.open.end(), [](const Open& o) { return o.kind == 'l'; });
            if (loops > maxLoopDepth || static_cast<long>(f.open.size()) - loops > maxBlockDepth)
                fail(first, "a label inside more than " + std::to_string(maxBlockDepth) + " blocks or " +
                                std::to_string(maxLoopDepth) + " loops");
            labels_[first.text] = b.label(sjis(first.text), f.number);
            return;
        }
        // "@N" calls a command by its slot number directly, with no name needed.
        if (first.kind == Tok::Op && first.text == "@") {
            take();
            if (peek().kind != Tok::Integer || peek().integer < 0 || peek().integer > 120)
                fail(peek(), "a slot number is 0-120");
            return command(b, static_cast<uint8_t>(take().integer), first);
        }
        // A name that is neither a keyword nor a command name starts an assignment. So a variable
        // that shares a command's name is parsed as that command and cannot be assigned.
        if (first.kind == Tok::System || (first.kind == Tok::Name && !keyword(first.text) && !slotByName(first.text)))
            return assignment(f);
        if (first.kind != Tok::Name) fail(first, "a statement starts with a name");
        const std::string word = take().text;
        if (word == "global" || word == "kept") return;  // read before
        if (word == "local") {
            // Rewound because declaration() takes the keyword itself.
            pos_ = 0;
            return declaration(f, t, false);
        }
        if (word == "settings") return;  // read before
        if (word == "if") return block(f, 'i', [&] { b.beginIf(condition(f)); });
        if (word == "while") return block(f, 'w', [&] { b.beginWhile(condition(f)); });
        // The count expression is parsed before the block opens, and a float count is rejected.
        if (word == "loop") {
            Typed count = expression(f);
            if (count.type != Type::Integer) fail(first, "a loop counts with an integer");
            return block(f, 'l', [&] { b.beginLoop(count.code); });
        }
        // elif and else need the innermost open block to be an if. The builder signals an else
        // already given by throwing logic_error, which is turned into a message here.
        if (word == "elif" || word == "else") {
            if (f.open.empty() || f.open.back().kind != 'i') fail(first, "'" + word + "' outside an if");
            if (word == "elif") {
                Expression c = condition(f);
                try {
                    b.elseIf(c);
                } catch (const std::logic_error&) {
                    fail(first, "'elif' after 'else'");
                }
            } else {
                endOfStatement();
                try {
                    b.otherwise();
                } catch (const std::logic_error&) {
                    fail(first, "a second 'else'");
                }
            }
            return;
        }
        // Closes the innermost block with the builder call of its own kind.
        if (word == "end") {
            endOfStatement();
            if (f.open.empty()) fail(first, "'end' without a block");
            char kind = f.open.back().kind;
            f.open.pop_back();
            if (kind == 'i') b.endIf();
            if (kind == 'w') b.endWhile();
            if (kind == 'l') b.endLoop();
            return;
        }
        if (word == "break" || word == "continue") {
            endOfStatement();
            char inner = 0;
            // Skips enclosing ifs to find the innermost while or loop. For example, a break in an
            // if inside a loop selects breakLoop.
            for (auto o = f.open.rbegin(); o != f.open.rend() && !inner; ++o)
                if (o->kind != 'i') inner = o->kind;
            if (!inner) fail(first, "'" + word + "' outside a loop");
            if (inner == 'w') word == "break" ? b.breakWhile() : b.continueWhile();
            if (inner == 'l') word == "break" ? b.breakLoop() : b.continueLoop();
            return;
        }
        if (word == "goto") {
            Expression label = labelExpression(f);
            endOfStatement();
            return b.jump(label);
        }
        if (word == "call") return call(f);
        if (word == "return") return ret(f);
        if (word == "wait") {
            // The word "ms" is taken as the unit even if a variable has that name. It selects
            // argument 1 of the wait command instead of argument 0.
            bool ms = peek().kind == Tok::Name && peek().text == "ms";
            if (ms) take();
            Typed v = expression(f);
            if (v.type != Type::Integer) fail(first, "a wait is an integer");
            endOfStatement();
            b.command(104, {argument(ms ? 1 : 0, v.code, Type::Integer)});
            return;
        }
        if (word == "quit") {
            bool restart = peek().kind == Tok::Name && peek().text == "restart";
            if (restart) take();
            endOfStatement();
            return b.end(restart);
        }
        if (word == "msgtext") {
            if (peek().kind != Tok::String) fail(peek(), "msgtext takes a text");
            std::string text = sjis(take().text);
            endOfStatement();
            return b.messageText(text);
        }
        if (word == "msgend") {
            // Both values are optional integer literals and default to 0; the second one is read
            // only if the first is present.
            int64_t position = peek().kind == Tok::Integer ? take().integer : 0;
            int64_t value = peek().kind == Tok::Integer ? take().integer : 0;
            endOfStatement();
            return b.messageEnd(static_cast<uint32_t>(position), static_cast<uint32_t>(value));
        }
        // At this point the word is not a keyword, and the assignment test above has already
        // handled names that are not commands, so slotByName has a value here.
        return command(b, *slotByName(word), first);
    }

    // Must list every word that statement() handles by name; a word missing here would be parsed
    // as an assignment.
    static bool keyword(const std::string& w)
    {
        static const char* words[] = {"settings", "global", "local", "kept", "if", "elif", "else", "end",
                                      "while", "loop", "break", "continue", "goto", "call", "return", "wait",
                                      "quit", "msgtext", "msgend"};
        for (const char* k : words)
            if (w == k) return true;
        return false;
    }

    // Returns the index of the first command with the name in table_.
    std::optional<uint8_t> slotByName(const std::string& word) const
    {
        const auto& commands = table_.commands;
        for (size_t s = 0; s < commands.size(); ++s)
            if (commands[s].name == word) return static_cast<uint8_t>(s);
        return std::nullopt;
    }

    template <typename Begin>
    void block(FileState& f, char kind, Begin&& begin)
    {
        // The block is pushed only after begin() succeeds. If the condition fails, no block opens
        // in either the builder or f.open, so the two stacks stay in step.
        begin();
        // Open as soon as the builder has opened, so that its 'end' closes
        // this block even when the rest of the line is wrong.
        f.open.push_back({kind, line_});
        endOfStatement();
    }

    // Integer and float conditions are accepted; a text is rejected.
    Expression condition(FileState& f)
    {
        const Token& at = peek();
        Typed c = expression(f);
        if (c.type == Type::Text) fail(at, "a condition is a number, not a text");
        return c.code;
    }

    void settings()
    {
        // Reads KEY = VALUE pairs until the end of the line. A negative value fails, because its
        // '-' is an operator token and not a number.
        while (peek().kind != Tok::End) {
            const Token& key = peek();
            std::string k = name();
            expect("=");
            const Token& v = take();
            if (k == "title") {
                if (v.kind != Tok::String) fail(v, "the title is a text");
                settings_.title = sjis(v.text);
                continue;
            }
            if (v.kind != Tok::Integer) fail(v, k + " is a whole number");
            auto n = static_cast<int32_t>(v.integer);
            if (k == "width") settings_.gameWidth = n;
            else if (k == "height") settings_.gameHeight = n;
            else if (k == "debug") settings_.debugMode = static_cast<uint32_t>(n);
            else if (k == "sound") settings_.soundMode = static_cast<uint32_t>(n);
            else if (k == "fps") {
                // fps is kept apart from the other settings, because it becomes a command at the
                // start of file 0.
                if (n < 1) fail(v, "fps is 1 or more");
                fps_ = n;
            } else
                fail(key, "unknown setting '" + k + "'");
        }
    }

    // goto NAME / goto (EXPRESSION)
    Expression labelExpression(FileState& f)
    {
        // A plain label name is recorded with its place, so checkLabels can report it after all
        // files are read. The label is then emitted as a constant text.
        if (peek().kind == Tok::Name) {
            const Token& at = take();
            uses_.push_back({at.text, file_->source->name, line_, at.column});
            return Expression().text(sjis(at.text));
        }
        // A computed label must be a parenthesized text expression, and its target is not checked
        // at assembly time.
        const Token& at = peek();
        expect("(");
        Typed e = expression(f);
        expect(")");
        if (e.type != Type::Text) fail(at, "a computed label is a text");
        return e.code;
    }

    // Comma-separated values, sorted into integers, floating values and texts.
    void values(FileState& f, std::vector<Expression> (&kinds)[3])
    {
        // Values go into kinds[0], [1] or [2] by the order of the Type enum. Order is kept within
        // each type but not across types. For example, (1, "a", 2) gives integers [1, 2] and texts
        // ["a"].
        do {
            const Token& at = peek();
            Typed v = expression(f);
            auto& list = kinds[static_cast<int>(v.type)];
            if (list.size() == 16) fail(at, "at most 16 values of each type");
            list.push_back(v.code);
        } while (accept(","));
    }

    // call LABEL [(values...)]
    void call(FileState& f)
    {
        Expression label = labelExpression(f);
        std::vector<Expression> kinds[3];
        // Both "call L" and "call L()" pass no values.
        if (accept("(") && !accept(")")) {
            values(f, kinds);
            expect(")");
        }
        endOfStatement();
        f.builder.call(label, kinds[0], kinds[1], kinds[2]);
    }

    void ret(FileState& f)
    {
        std::vector<Expression> kinds[3];
        // A bare 'return' passes no values.
        if (peek().kind != Tok::End) values(f, kinds);
        endOfStatement();
        f.builder.ret(kinds[0], kinds[1], kinds[2]);
    }

    // NAME arg=value arg+=value ...
    void command(ScriptBuilder& b, uint8_t slot, const Token& at)
    {
        // The definition for this slot supplies the argument names and value types.
        const CommandDefinition& def = table_.commands[slot];
        std::vector<ScriptArgument> args;
        while (peek().kind != Tok::End) {
            const Token& key = take();
            int number = -1;
            if (key.kind == Tok::Integer) number = static_cast<int>(key.integer);
            // When several arguments share a name, the last one wins. An unmatched name leaves
            // number at -1, which the next check reports.
            for (size_t k = 0; k < def.arguments.size() && key.kind == Tok::Name; ++k)
                if (def.arguments[k].name == key.text) number = static_cast<int>(k);
            if (number < 0 || number >= static_cast<int>(def.arguments.size()) || number > 99)
                fail(key, def.name + " has no argument '" + key.text + "'");
            static const char* ops[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
            uint8_t op = 0;
            // The stored op is one more than the operator's index, so that 0 can mean no operator
            // was found. For example, "+=" gives op 2, which is passed on as 1.
            for (uint8_t k = 0; k < 9 && op == 0; ++k)
                if (isOp(ops[k])) op = static_cast<uint8_t>(k + 1);
            uint8_t valueType = def.arguments[static_cast<size_t>(number)].valueType;
            // Only number arguments can be given bare, and they receive the integer 1.
            if (!op) {
                // A bare name is a selector whose presence is what counts: it
                // is given 1. A number key always takes a value.
                if (key.kind != Tok::Name) fail(key, "argument " + std::to_string(number) + " needs '=' and a value");
                if (valueType != ValueNumber) fail(key, def.name + "'s " + key.text + " needs '=' and a value");
                args.push_back(argument(static_cast<uint8_t>(number), Expression().integer(1), Type::Integer));
                continue;
            }
            take();
            const Token& valueAt = peek();
            // file_ is the file being compiled, the same one as the caller's.
            Typed v = expression(*file_);
            // A text argument needs a text value. A number argument takes a number, or a text only
            // when that text is a plain variable or element reference.
            if (valueType == ValueText && v.type != Type::Text) fail(valueAt, def.name + "'s " + key.text + " is a text");
            // A text variable goes to a number argument as the variable
            // itself, for commands that fill it (textfile's lines).
            if (valueType == ValueNumber && v.type == Type::Text && !v.reference)
                fail(valueAt, def.name + "'s " + key.text + " is a number or a variable");
            args.push_back(argument(static_cast<uint8_t>(number), v, static_cast<uint8_t>(op - 1)));
        }
        // Repeating a key adds another argument, so the count can exceed the number of distinct
        // arguments.
        if (args.size() > 103) fail(at, "more than 103 arguments");
        b.command(slot, std::move(args));
    }

    // TARGET op= EXPRESSION
    void assignment(FileState& f)
    {
        const Token& at = peek();
        // As a target, an array written without indices means all its elements.
        Typed target = reference(f, true);
        static const char* ops[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
        int op = -1;
        // Unlike in command(), the index is used directly: "=" is 0, "+=" is 1, and so on.
        for (int k = 0; k < 9 && op < 0; ++k)
            if (isOp(ops[k])) op = k;
        if (op < 0) fail(peek(), "expected an assignment");
        take();
        const Token& valueAt = peek();
        Typed value = expression(f);
        endOfStatement();
        // Integers and floats can be assigned to each other, but a text goes only into a text.
        if ((target.type == Type::Text) != (value.type == Type::Text))
            fail(valueAt, std::string("a ") + typeName(value.type) + " cannot go into a " + typeName(target.type));
        if (target.type == Type::Text && op > 1) fail(at, "a text only takes = and +=");
        // For example, "x += 2" emits command 53 with x as argument 0 using op 1, and the value 2
        // as argument 1.
        f.builder.command(53, {argument(0, target.code, Type::Integer, static_cast<uint8_t>(op)), argument(1, value)});
    }

    // -------------------------------------------------------------- expressions
    Typed expression(FileState& f) { return binary(f, 0); }

    // One binary operator: its token, the opcode written into the code, and its precedence level
    // from 0 (||) to 8 (* / %).
    struct Binary {
        const char* token;
        char opcode;
        int level;
    };

    Typed binary(FileState& f, int level)
    {
        static const Binary table[] = {{"||", '|', 0}, {"&&", '&', 1}, {"|", 'O', 2},  {"^", '^', 3},
                                       {"&", 'A', 4},  {"==", '=', 5}, {"!=", '!', 5}, {"<", '<', 6},
                                       {">", '>', 6},  {"<=", 'S', 6}, {">=", 'Z', 6}, {"+", '+', 7},
                                       {"-", '-', 7},  {"*", '*', 8},  {"/", '/', 8},  {"%", '%', 8}};
        // Level 9 is below all binary operators, so parsing moves on to prefix operators and
        // values.
        if (level > 8) return unary(f);
        // Precedence climbing, with the loop giving left associativity. For example, "1 + 2 * 3"
        // builds the code 1 2 3 * +.
        Typed left = binary(f, level + 1);
        for (;;) {
            const Binary* found = nullptr;
            for (const Binary& b : table)
                if (b.level == level && isOp(b.token)) found = &b;
            if (!found) return left;
            // The result of an operator is no longer a single variable, so command() will not take
            // it as a text variable.
            left.reference = false;
            const Token& at = take();
            Typed right = binary(f, level + 1);
            bool text = left.type == Type::Text || right.type == Type::Text;
            // Texts can only be joined by +, ==, or !=, and both sides must be texts.
            if (text && (left.type != right.type || (found->opcode != '+' && found->opcode != '=' && found->opcode != '!')))
                fail(at, std::string("'") + found->token + "' cannot join a " + typeName(left.type) + " and a " +
                             typeName(right.type));
            // The result is float if either side is float; otherwise it takes the left side's
            // type.
            Type type = left.type == Type::Float || right.type == Type::Float ? Type::Float : left.type;
            if (level <= 6) type = Type::Integer;  // comparisons and logic give 0 or 1
            // + on two texts gives a text. == and != on texts are already integer, because of the
            // level rule on the line above.
            if (text && found->opcode == '+') type = Type::Text;
            // |, ^, & and % reject floats. Texts never reach this check, because of the test
            // above.
            if (!text && (found->opcode == 'O' || found->opcode == '^' || found->opcode == 'A' || found->opcode == '%') &&
                type == Type::Float)
                fail(at, std::string("'") + found->token + "' works on integers");
            left.code.append(right.code).op(found->opcode);
            // Floating is carried upward, so a text built from str(1.5) keeps evaluator kind 4.
            left.floating = left.floating || right.floating;
            left.type = type;
        }
    }

    Typed unary(FileState& f)
    {
        const Token& at = peek();
        // at refers to the operator's token, because it was read before accept moved past it.
        if (accept("-") || accept("!") || accept("~")) {
            Typed v = unary(f);
            if (v.type == Type::Text) fail(at, "'" + at.text + "' works on numbers");
            v.reference = false;
            // Negation is a postfix 'R' applied after the operand's code.
            if (at.text == "-") v.code.op('R');
            // ! is built as a comparison with 0, so it always gives an integer. For example, !5
            // becomes 5 0 = and gives 0.
            if (at.text == "!") v.code.integer(0).op('='), v.type = Type::Integer;
            if (at.text == "~") {
                if (v.type != Type::Integer) fail(at, "'~' works on integers");
                // ~ is built as xor with -1, and only on integers.
                v.code.integer(-1).op('^');
            }
            return v;
        }
        return primary(f);
    }

    Typed primary(FileState& f)
    {
        const Token& t = peek();
        Typed r;
        switch (t.kind) {
        case Tok::Integer: take(); r.code.integer(t.integer); return r;
        case Tok::Real:
            take();
            r.code.real(t.real);
            r.type = Type::Float;
            r.floating = true;
            return r;
        case Tok::String: take(); r.code.text(sjis(t.text)); r.type = Type::Text; return r;
        case Tok::Op:
            if (accept("(")) {
                r = expression(f);
                expect(")");
                return r;
            }
            // fail() does not return, so control never falls into the Name case.
            fail(t, "expected a value");
        case Tok::Name:
            // str and num are functions only when followed by '('. Otherwise the name is looked up
            // as a variable.
            if ((t.text == "str" || t.text == "num") && isOp("(", 1)) {
                take();
                take();
                r = expression(f);
                expect(")");
                r.reference = false;
                if (t.text == "str") {
                    // str() accepts any type, and a float inside keeps the floating flag.
                    r.code.op('s');
                    r.type = Type::Text;
                } else {
                    if (r.type != Type::Text) fail(t, "num() reads a text");
                    r.code.op('i');
                    r.type = Type::Integer;
                }
                return r;
            }
            return reference(f, false);
        case Tok::System: return reference(f, false);
        default: fail(t, "expected a value");
        }
    }

    // A variable, an element or a system value; as a target a variable
    // written without indices means all its elements.
    Typed reference(FileState& f, bool target)
    {
        // Consumes the name token, whether it is a $ value or a variable.
        const Token& at = take();
        Variable v;
        if (at.kind == Tok::System) {
            std::optional<Variable> sys;
            // Only numbers of up to 3 digits are looked up. "$1234" leaves sys empty and is
            // reported as unknown.
            if (!at.text.empty() && std::isdigit(static_cast<unsigned char>(at.text[0]))) {
                // Numbers below 1000 only; a longer one names nothing.
                if (at.text.size() <= 3) sys = systemValue(static_cast<uint16_t>(std::strtoul(at.text.c_str(), nullptr, 10)));
            }
            else if (auto it = systemNames().find(at.text); it != systemNames().end())
                sys = systemValue(it->second);
            if (!sys) fail(at, "no system value '$" + at.text + "'");
            v = *sys;
        } else if (at.kind == Tok::Name) {
            auto local = f.locals.find(at.text);
            auto global = globals_.find(at.text);
            if (local == f.locals.end() && global == globals_.end()) fail(at, "'" + at.text + "' is not declared");
            // A local is tried first, although declaration() already prevents a local and a global
            // from sharing a name.
            v = local != f.locals.end() ? local->second : global->second;
        } else {
            fail(at, "expected a variable");
        }
        std::vector<Expression> indices;
        while (accept("[")) {
            const Token& indexAt = peek();
            // An index can be an integer or a float; only a text index is rejected.
            Typed i = expression(f);
            if (i.type == Type::Text) fail(indexAt, "an index is a number");
            indices.push_back(i.code);
            expect("]");
        }
        // Without indices the count is not checked. A single variable given indices fails as
        // having 0 dimensions.
        if (!v.anyIndex && !indices.empty() && indices.size() != v.dimensions.size())
            fail(at, "'" + at.text + "' has " + std::to_string(v.dimensions.size()) + " dimensions");
        Typed r;
        r.type = v.type;
        r.floating = v.type == Type::Float;
        r.reference = true;
        // With indices, this is one element. A user array used as a target with no indices means
        // all its elements. Every other case is the plain variable.
        if (!indices.empty())
            r.code.element(v.number, indices);
        else if (target && !v.dimensions.empty() && !v.system)
            r.code.whole(v.number);
        else
            r.code.variable(v.number);
        return r;
    }

    // -------------------------------------------------------------- output
    void checkLabels()
    {
        // SYSTEM_START is added with zeros when no source defines it, so a goto to it always
        // resolves.
        if (!labels_.count("SYSTEM_START")) labels_["SYSTEM_START"] = {"SYSTEM_START", 0, 0, 0, 0};
        // Each missing label is reported at the place where it was used.
        for (const auto& u : uses_)
            if (!labels_.count(u.name)) errors_.push_back({u.file, u.line, u.column, "no label '" + u.name + "'"});
    }

    std::vector<std::pair<std::string, std::vector<uint8_t>>> write()
    {
        std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
        // One key is derived and used to write every script file.
        const ScriptKey key = deriveScriptKey(scriptKeyText);
        std::vector<tools::ScriptListEntry> list;
        for (auto& f : files_) {
            // A source's listed name, if it has one, is used in the script list in place of its
            // file name.
            const std::string& source = f.source->listed.empty() ? f.source->name : f.source->listed;
            list.push_back({f.number, sjis(source), 0});
            out.push_back({scriptFileName(f.number).substr(6), f.builder.write(key)});
        }
        // Declarations start with the standard system values, then user variables in numbering
        // order.
        auto declarations = tools::systemValueDeclarations();
        declarations.insert(declarations.end(), declarations_.begin(), declarations_.end());
        std::vector<tools::LabelSpec> labels;
        // Labels come out in name order, because labels_ is a std::map.
        for (const auto& [n, l] : labels_) labels.push_back(l);
        // One past the highest user variable number.
        uint32_t highest = static_cast<uint32_t>(firstUserVariable + declarations_.size());
        out.push_back({"kvcfg.kbn", tools::writeSettings(settings_)});
        out.push_back({"kve.kbn", tools::writeErrorTexts(tools::defaultErrorTexts())});
        out.push_back({"kvc.kbn", tools::writeCommandTable(table_)});
        out.push_back({"kvt.kbn", tools::writeProjectHeader(highest)});
        out.push_back({"kvt_list.kbn", tools::writeScriptList(list)});
        out.push_back({"kvv.kbn", tools::writeDeclarations(declarations)});
        out.push_back({"kvl.kbn", tools::writeLabels(labels)});
        out.push_back({"kvv_names.txt", variableNames()});
        return out;
    }

    // "number name" a line, for the engine's variable dump; a file's own
    // variables are named "file.kva:name".
    std::vector<uint8_t> variableNames() const
    {
        // Keyed by number, so the output lines are in number order.
        std::map<uint16_t, std::string> names;
        for (const auto& [name, v] : globals_) names[v.number] = name;
        for (const auto& f : files_)
            for (const auto& [name, v] : f.locals)
                names[v.number] = std::filesystem::path(f.source->name).filename().string() + ":" + name;
        std::string text;
        for (const auto& [number, name] : names) text += std::to_string(number) + " " + name + "\n";
        return {text.begin(), text.end()};
    }

    // The place of a label named by goto or call, kept until checkLabels runs.
    struct LabelUse {
        std::string name, file;
        int line, column;
    };

    const std::vector<SourceFile>& sources_;
    std::vector<FileState> files_;
    std::vector<Error> errors_;
    // The command table. It names the commands slotByName finds, gives command() their arguments,
    // and is written out as kvc.kbn.
    CommandTable table_ = tools::defaultCommandTable();
    tools::SettingsSpec settings_;
    std::optional<int64_t> fps_;
    std::map<std::string, Variable> globals_;
    std::vector<tools::Declaration> declarations_;
    std::map<std::string, tools::LabelSpec> labels_;
    std::vector<LabelUse> uses_;
    // The statement being read.
    FileState* file_ = nullptr;
    int line_ = 0;
    // Tokens of the current line, read at pos_ through peek() and take().
    std::vector<Token>* tokens_ = nullptr;
    size_t pos_ = 0;
};

}  // namespace

// Each call runs a new Assembler, so nothing is carried over from one assembly to the next.
Result assemble(const std::vector<SourceFile>& sources) { return Assembler(sources).run(); }

// Gives a source's path relative to the game folder, with '/' separators. For example, game folder
// /p/game and source /p/src/main.kva give "../src/main.kva".
std::string sourcePathFrom(const std::filesystem::path& gameFolder, const std::filesystem::path& source)
{
    namespace fs = std::filesystem;
    // Both resolved on disk (links followed), as the engine's open of
    // "GAME/../src/main.kva" is.
    fs::path relative = fs::relative(fs::absolute(source), fs::absolute(gameFolder));
    // fs::relative returns an empty path when no relative path exists, for example between two
    // drive roots. The full resolved path is used in that case.
    fs::path path = relative.empty() ? fs::weakly_canonical(fs::absolute(source)) : relative;
    return path.generic_string();
}

}  // namespace kv::kvasm
