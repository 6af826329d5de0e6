#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// Text from outside (a page, a server) made fit for one log line: every control character
// (line breaks and tabs included) becomes a blank, and the text is cut to its first `limit`
// characters (UTF-8 code points, never in the middle of one).
std::string oneLine(std::string_view text, std::size_t limit = 200);

// `text` as valid UTF-8: every broken byte sequence becomes U+FFFD.
std::string validUtf8(std::string_view text);

// `text` made valid UTF-8 and cut to its first `count` characters (Unicode scalar values).
std::string firstCharacters(std::string_view text, std::size_t count);

}  // namespace core
