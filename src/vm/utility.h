// Commands that belong to no other subsystem: engine, task and variable
// information, mathematical functions, the depth placement, input switches,
// reading a text file into an array, the message text buffer, the variable
// utility command and the argument-only slots.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

constexpr size_t messageBufferSize = 8192;

// The text of the current message and one kind byte per character: '1' a
// single byte, '2' a double-byte character, 'E' the end of a message.
struct MessageTextBuffer {
    bool pending = false;
    std::string text;
    std::string kinds;
};

void clearMessageText();
// Sets the message text as a script assigns it (system value 122) or its
// kind string (123).
void setMessageText(bool kinds, std::string_view text);

int32_t argumentsOnlyHandler();    // 15, 66, 67, 68, 76, 88, 99, 101
int32_t mathHandler();             // 60
int32_t depthPlacementHandler();   // 61
int32_t messageEndHandler();       // 81
int32_t engineInfoHandler();       // 94
int32_t taskQueryHandler();        // 97
int32_t textFileHandler();         // 98
int32_t variableUtilityHandler();  // 102
int32_t variableInfoHandler();     // 103
int32_t messageLiteralHandler();   // 108
int32_t messageValueHandler();     // 112

// The integer formula of the mathematical functions: + - * / % and
// parentheses over decimal numbers; reading stops where nothing continues.
int64_t integerFormula(std::string_view text);

}  // namespace kv
