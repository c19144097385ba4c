// Builds compiled expressions: postfix items of an opcode, a 16-bit operand
// length and the operand.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kv::tools {

class Expression {
public:
    // A constant in its smallest form: 'B', 'W', 'I' or 'L'.
    Expression& integer(int64_t value);
    Expression& real(double value);
    // A text literal ('M'), quoted with a byte the text does not hold;
    // backslashes outside double-byte characters are escaped.
    Expression& text(std::string_view sjis);
    // An operator or other item without an operand: '+', '-', 's', ...
    Expression& op(char opcode);
    // Element 0 of a variable ('H'); a marker of '`' or '#' pushes the
    // reference instead of the value.
    Expression& variable(uint16_t number, char marker = 'r');
    // An element: 'V', the index expressions, ')'.
    Expression& element(uint16_t number, std::initializer_list<Expression> indices, char marker = 'r');
    Expression& element(uint16_t number, const std::vector<Expression>& indices, char marker = 'r');
    // The whole variable ('v').
    Expression& whole(uint16_t number, char marker = 'r');
    // Any item, for malformed expressions in tests.
    Expression& raw(char opcode, std::string_view operand);
    Expression& append(const Expression& other);

    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    Expression& item(char opcode, const uint8_t* operand, size_t length);
    std::vector<uint8_t> bytes_;
};

}  // namespace kv::tools
