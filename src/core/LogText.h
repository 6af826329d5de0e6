#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// Text from outside (a page, a server) made fit for one log line: every control character
// (line breaks and tabs included) becomes a blank, and the text is cut to its first `limit`
// characters (UTF-8 code points, never in the middle of one).
std::string oneLine(std::string_view text, std::size_t limit = 200);

}  // namespace core
