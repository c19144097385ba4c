// The control-flow commands: calls, returns, blocks, branches, loops, the
// label test, the end of the engine and the frame rate.
#pragma once

#include <cstdint>

namespace kv {

int32_t branchHandler();        // 11: else / else-if
int32_t endHandler();           // 13
int32_t frameRateHandler();     // 28
int32_t callHandler();          // 43
int32_t blockBeginHandler();    // 44
int32_t branchEndHandler();     // 45
int32_t leaveBlocksHandler();   // 46
int32_t repeatBlockHandler();   // 47
int32_t blockEndHandler();      // 48
int32_t labelExistsHandler();   // 52
int32_t loopBeginHandler();     // 55
int32_t leaveLoopsHandler();    // 56
int32_t nextPassHandler();      // 57
int32_t loopEndHandler();       // 58
int32_t returnHandler();        // 79

}  // namespace kv
