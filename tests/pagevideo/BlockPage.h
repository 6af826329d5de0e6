#pragma once

// The test pages of the film page and render tests: blocks on a white page.

#include <nlohmann/json.hpp>

namespace pagevideotest {

// A page of `durationMs` with a red 40×40 block at (20, 20) that moves `dx` pixels to the right
// over the page's time, and a blue one at (20, 120) that stays.
inline nlohmann::json blockPage(int durationMs, int dx) {
  return {
      {"duration_ms", durationMs},
      {"layout",
       {{"background", "#ffffff"},
        {"blocks",
         {{{"id", "rot"},
           {"x", 20},
           {"y", 20},
           {"w", 40},
           {"h", 40},
           {"color", "#ff0000"},
           {"dx", dx}},
          {{"id", "blau"}, {"x", 20}, {"y", 120}, {"w", 40}, {"h", 40}, {"color", "#0000ff"}}}}}}};
}

}  // namespace pagevideotest
