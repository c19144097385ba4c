// The result of every loader of compiled data: a failure has been reported
// where it was found, and no caller can take it for success.
#pragma once

namespace kv {

enum class [[nodiscard]] LoadStatus { Ok, Failed };

}  // namespace kv
