#include "models3d/ColmapEngine.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "async/Background.h"
#include "async/Pools.h"
#include "async/Timeout.h"
#include "models3d/ColmapModel.h"
#include "models3d/DenseModel.h"
#include "platform/process/ChildProcess.h"

namespace models3d::PhotogrammetryCore {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

constexpr auto kStepLimit = std::chrono::milliseconds(2h);
constexpr auto kVersionLimit = std::chrono::milliseconds(30s);
// Up to this many photos every pair is matched; above it, neighbours in capture order.
constexpr std::size_t kExhaustiveLimit = 60;

std::string threads() { return std::to_string(std::max(1u, async::poolSizes().processors)); }

// Runs one COLMAP command in `folder`; `onLine` reads its output for progress.
async::Task<void> colmap(const fs::path& folder, std::vector<std::string> args,
                         platform::process::LineHandler onLine = {}) {
  platform::process::Command command;
  command.argv = {"colmap"};
  for (auto& a : args) command.argv.push_back(std::move(a));
  command.workingFolder = folder;
  command.timeLimit = kStepLimit;
  auto running = platform::process::run(std::move(command), std::move(onLine));
  co_await std::move(running);
}

// Reads "[i/n]" counters (feature extraction, matching blocks) as a fraction.
platform::process::LineHandler counter(PassProgress progress, double from, double to) {
  return [progress = std::move(progress), from, to](std::string_view line) {
    static const std::regex pattern(R"(\[(\d+)/(\d+)\])");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_search(line.begin(), line.end(), m, pattern)) return;
    const double i = std::stod(m[1].str()), n = std::stod(m[2].str());
    if (n > 0) progress(from + (to - from) * std::min(1.0, i / n));
  };
}

// The programs' argument lists (built outside the coroutines: g++ 12 mishandles initializer
// lists inside them).
std::vector<std::string> extractArgs() {
  return {"feature_extractor",
          "--database_path",
          "colmap.db",
          "--image_path",
          ".",
          "--image_list_path",
          "bilder.txt",
          "--ImageReader.single_camera",
          "1",
          "--ImageReader.camera_model",
          "SIMPLE_RADIAL",
          "--SiftExtraction.use_gpu",
          "0",
          "--SiftExtraction.num_threads",
          threads(),
          "--SiftExtraction.max_image_size",
          "2000"};
}

std::vector<std::string> matchArgs(std::size_t photos) {
  if (photos <= kExhaustiveLimit) {
    return {
        "exhaustive_matcher",         "--database_path", "colmap.db", "--SiftMatching.use_gpu", "0",
        "--SiftMatching.num_threads", threads()};
  }
  return {"sequential_matcher",
          "--database_path",
          "colmap.db",
          "--SiftMatching.use_gpu",
          "0",
          "--SiftMatching.num_threads",
          threads(),
          "--SequentialMatching.overlap",
          "12"};
}

std::vector<std::string> mapperArgs() {
  return {"mapper", "--database_path",      "colmap.db", "--image_path", ".", "--output_path",
          "sparse", "--Mapper.num_threads", threads()};
}

std::vector<std::string> converterArgs(const fs::path& in, const fs::path& out) {
  return {"model_converter", "--input_path",  in.string(), "--output_path",
          out.string(),      "--output_type", "TXT"};
}

std::vector<std::string> undistortArgs(const fs::path& sparse, Detail detail) {
  return {"image_undistorter",
          "--image_path",
          ".",
          "--input_path",
          sparse.string(),
          "--output_path",
          "dicht",
          "--output_type",
          "COLMAP",
          "--max_image_size",
          detail == Detail::full ? "1600" : "1000"};
}

// The poses of the registered photos by sample id: camera to reconstruction, Rᵀ with COLMAP's
// looking axis (+z, y down) turned into the usual one (−z, y up); the centre −Rᵀt in column 3.
Poses posesOf(const colmap::Model& model, const std::map<std::string, int>& ids) {
  Poses poses;
  for (const auto& image : model.images) {
    const auto id = ids.find(image.name);
    if (id == ids.end()) continue;
    const Vec3d c = image.centre();
    Pose pose{};
    for (int col = 0; col < 3; ++col) {
      const Vec3d axis = image.rotation.row(col);  // column `col` of Rᵀ
      const double sign = col == 0 ? 1 : -1;
      pose[col * 4 + 0] = static_cast<float>(sign * axis.x);
      pose[col * 4 + 1] = static_cast<float>(sign * axis.y);
      pose[col * 4 + 2] = static_cast<float>(sign * axis.z);
    }
    pose[12] = static_cast<float>(c.x);
    pose[13] = static_cast<float>(c.y);
    pose[14] = static_cast<float>(c.z);
    pose[15] = 1;
    poses[id->second] = pose;
  }
  return poses;
}

class ColmapSession : public PhotogrammetrySession {
 public:
  ColmapSession(std::vector<Sample> samples, fs::path folder)
      : samples_(std::move(samples)), folder_(std::move(folder)) {}

  async::Task<Poses> poses(PassProgress progress) override {
    {
      std::ofstream list(folder_ / "bilder.txt");
      for (const auto& s : samples_) {
        list << fs::relative(s.file, folder_).string() << "\n";
        ids_[fs::relative(s.file, folder_).string()] = s.id;
      }
      if (!list) throw std::runtime_error("Bildliste nicht speicherbar");
    }
    progress(0);
    co_await colmap(folder_, extractArgs(), counter(progress, 0, 0.3));
    co_await colmap(folder_, matchArgs(samples_.size()), counter(progress, 0.3, 0.5));
    fs::create_directories(folder_ / "sparse");
    const double total = static_cast<double>(samples_.size());
    auto registered = [progress, total, count = 0.0](std::string_view line) mutable {
      if (line.find("Registering image") == std::string_view::npos) return;
      count += 1;
      progress(0.5 + 0.45 * std::min(1.0, count / total));
    };
    co_await colmap(folder_, mapperArgs(), registered);

    // The largest reconstruction, in text form. Listing, parsing and converting run on a
    // worker: the text export of a large job takes the main loop far too long.
    auto listing = [sparse = folder_ / "sparse"] {
      std::vector<fs::path> found;
      for (const auto& entry : fs::directory_iterator(sparse)) {
        if (entry.is_directory()) found.push_back(entry.path());
      }
      std::sort(found.begin(), found.end());
      return found;
    };
    const std::vector<fs::path> reconstructions = co_await async::background(std::move(listing));
    std::size_t bestImages = 0;
    Poses poses;
    for (const fs::path& sparse : reconstructions) {
      const fs::path text = folder_ / "text" / sparse.filename();
      fs::create_directories(text);
      co_await colmap(folder_, converterArgs(sparse, text));
      auto reading = [text, ids = ids_] {
        const colmap::Model model = colmap::readText(text);
        return std::make_pair(model.images.size(), posesOf(model, ids));
      };
      auto [images, found] = co_await async::background(std::move(reading));
      if (bestSparse_.empty() || images > bestImages) {
        bestImages = images;
        poses = std::move(found);
        bestSparse_ = sparse;
      }
    }
    progress(1);
    co_return poses;
  }

  async::Task<void> model(fs::path modelFile, Detail detail, std::optional<BoundingBox> box,
                          PassProgress progress) override {
    if (bestSparse_.empty()) throw std::runtime_error("Keine Rekonstruktion für das Modell");
    progress(0);
    co_await colmap(folder_, undistortArgs(bestSparse_, detail));
    fs::create_directories(folder_ / "dicht" / "text");
    co_await colmap(folder_, converterArgs("dicht/sparse", "dicht/text"));
    progress(0.1);
    auto depth = [folder = folder_, box, detail] {
      const colmap::Model model = colmap::readText(folder / "dicht" / "text");
      return dense::depthPoints(model, folder / "dicht" / "images", box, detail);
    };
    dense::PointCloud cloud = co_await async::background(std::move(depth));
    progress(0.6);
    auto mesh = [cloud = std::move(cloud), box, detail, modelFile] {
      dense::meshAndTexture(cloud, box, detail, modelFile);
    };
    co_await async::background(std::move(mesh));
    progress(1);
  }

 private:
  std::vector<Sample> samples_;
  fs::path folder_;
  std::map<std::string, int> ids_;
  fs::path bestSparse_;
};

}  // namespace

async::Task<bool> ColmapEngine::isSupported() {
  static std::optional<bool> known;
  if (known) co_return *known;
  bool version3 = false;
  try {
    platform::process::Command command;
    command.argv = {"colmap", "help"};
    auto running = platform::process::run(std::move(command), [&version3](std::string_view line) {
      if (line.find("COLMAP 3.") != std::string_view::npos) version3 = true;
    });
    // A machine that is busy (as at login, when everything starts at once) can take many
    // seconds to load COLMAP's libraries: a check that runs out of time says "no" for now
    // and is asked again next time, so a slow moment never disables 3D for the whole run.
    if (!co_await async::timeout(kVersionLimit, std::move(running))) co_return false;
  } catch (const platform::process::ProcessError&) {
    // Missing or broken: not supported.
  }
  known = version3;
  co_return version3;
}

std::unique_ptr<PhotogrammetrySession> ColmapEngine::makeSession(std::vector<Sample> samples,
                                                                 fs::path workFolder) {
  return std::make_unique<ColmapSession>(std::move(samples), std::move(workFolder));
}

}  // namespace models3d::PhotogrammetryCore
