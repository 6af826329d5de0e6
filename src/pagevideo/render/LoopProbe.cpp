// The loop of a page as the film page reports it, and comparing two loop texts.

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "pagevideo/render/FilmAnswers.h"
#include "pagevideo/render/FilmScripts.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "pagevideo/render/PatchPlan.h"

namespace pagevideo {
namespace {

// The pieces of a loop text between commas, empty ones dropped, each read strictly as a
// number without locale ("nan" and "inf" count as numbers); unreadable pieces are dropped.
std::vector<double> loopNumbers(std::string_view text) {
  std::vector<double> numbers;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    std::string_view piece = text.substr(start, comma - start);
    start = comma + 1;
    if (piece.empty()) continue;
    if (piece.front() == '+') piece.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec == std::errc() && end == piece.data() + piece.size() && !piece.empty()) {
      numbers.push_back(value);
    }
  }
  return numbers;
}

}  // namespace

async::Task<std::string> PageVideoRenderer::probeLoop(FilmView* web, nlohmann::json page,
                                                      std::int64_t fps, async::Duration limit) {
  const nlohmann::json args = {{"pages", nlohmann::json::array({std::move(page)})}, {"fps", fps}};
  const nlohmann::json reply = co_await film::answered(
      web->call(std::string(film::kSetupLoop), args), limit, film::kNotReady);
  const auto loop = patch::loopReply(reply);
  if (!loop) throw Failure("keine Schleife");
  co_return loop->text();
}

bool PageVideoRenderer::loopsMatch(std::string_view a, std::string_view b, std::int64_t fps) {
  if (fps <= 0) return false;
  const auto x = loopNumbers(a);
  const auto y = loopNumbers(b);
  if (x.size() != 2 || y.size() != 2) return false;
  const double tolerance = 0.5 / double(fps);
  return std::fabs(x[0] - y[0]) <= tolerance && std::fabs(x[1] - y[1]) <= tolerance;
}

}  // namespace pagevideo
