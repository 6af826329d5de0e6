#pragma once

// The text of what a renderer call throws, for tests that compare failures by their words.

#include <exception>
#include <functional>
#include <string>

#include "pagevideo/render/PageVideoRenderer.h"

namespace pagevideotest {

// A renderer failure's own text, another error marked as such, or "kein Fehler".
inline std::string failureText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const pagevideo::PageVideoRenderer::Failure& f) {
    return f.description();
  } catch (const std::exception& e) {
    return std::string("anderer Fehler: ") + e.what();
  }
  return "kein Fehler";
}

}  // namespace pagevideotest
