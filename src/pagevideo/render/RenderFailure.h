#pragma once

// The page-video renderer's own refusal, shared by everything that renders, writes or joins
// page videos and transition clips.

#include <stdexcept>
#include <string>

namespace pagevideo {

// A refusal whose text is the message shown or logged unchanged.
class RenderFailure : public std::runtime_error {
 public:
  explicit RenderFailure(const std::string& description) : std::runtime_error(description) {}
  std::string description() const { return what(); }
};

}  // namespace pagevideo
