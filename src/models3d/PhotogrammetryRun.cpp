/*
 * Takes a job from its photo addresses to the finished model inside a folder made for this run.
 * build owns the folder and its removal; buildIn does the work in order: download, read picture
 * sizes, let the engine find camera poses, fit them to the job's cameras, have the model made
 * inside a box, post-process it. What ties the steps together is the sample id, the index of a
 * photo in the list of stored ones: samples, poses and job cameras are matched through it. Slow
 * file work goes through async::background.
 */
#include "models3d/PhotogrammetryRun.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "async/Background.h"
#include "async/CancelToken.h"
#include "async/TaskGroup.h"
#include "models3d/Failure.h"
#include "platform/AppPaths.h"
#include "platform/Random.h"
#include "platform/ReadFile.h"
#include "platform/UniqueFd.h"
#include "platform/image/ImageDecoding.h"

namespace models3d::PhotogrammetryCore {
namespace fs = std::filesystem;
namespace {

// Each mark is where one stage ends and the next begins, so they must ascend or the reported
// progress would jump back. Post-processing reports nothing; the last value of a run comes from
// the model pass.
constexpr double kDownloadShare = 0.15;
constexpr double kPosesEnd = 0.40;
constexpr double kModelEnd = 0.95;

// Makes the run's folder: fresh, owned by this process's user alone, never an existing one.
fs::path makeRunFolder(fs::path root) {
  if (root.empty()) root = platform::workFolder();
  fs::create_directories(root);
  const fs::path folder = platform::freshName(root, "3dv2-");
  // A plain mkdir fails when the name already exists, and it sets the mode in the same step, so
  // the folder is never open to other users, not even briefly.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    throw fs::filesystem_error("Arbeitsordner nicht anlegbar", folder,
                               std::error_code(errno, std::generic_category()));
  }
  return folder;
}

// Removes the run's folder on every way out of the run, cancellation included.
struct FolderRemover {
  fs::path folder;
  // A destructor must not throw, hence the overload with an error code. After an orderly end the
  // folder is already gone and this call finds nothing to do.
  ~FolderRemover() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

// Writes a new file; an existing one is an error, never overwritten.
void writeNewFile(const fs::path& file, const std::string& bytes) {
  // O_EXCL makes the open fail on an existing name. O_CLOEXEC keeps the descriptor out of external
  // programs started while the file is being written.
  platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) {
    throw fs::filesystem_error("Foto nicht speicherbar", file,
                               std::error_code(errno, std::generic_category()));
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the data, so the loop goes on from where it stopped. An
    // interrupted call wrote nothing and is repeated; a result of 0 counts as an error, or the
    // loop could spin forever.
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw fs::filesystem_error("Foto nicht speicherbar", file,
                                 std::error_code(errno, std::generic_category()));
    }
    done += static_cast<std::size_t>(n);
  }
  // Closed by hand instead of by the destructor, because some write errors show up only at close.
  if (fd.close() != 0) {
    throw fs::filesystem_error("Foto nicht speicherbar", file,
                               std::error_code(errno, std::generic_category()));
  }
}

// Downloads end in any order, so each result carries its position among the sorted inputs. No file
// means the photo was left out, which is not an error.
struct Fetched {
  std::size_t position = 0;
  std::optional<fs::path> file;
};

async::Task<Fetched> fetchPhoto(PhotoLoader load, std::string url, std::size_t position,
                                fs::path file) {
  auto loading = load(std::move(url));
  std::optional<std::string> bytes = co_await std::move(loading);
  // A missing or tiny photo only drops out of the job: 1000 bytes are too few, 1001 are enough. A
  // failed write, in contrast, throws and ends the whole run.
  if (!bytes || bytes->size() <= kMinPhotoBytes) co_return Fetched{position, std::nullopt};
  // The bytes are moved into the closure so that a large photo is not held twice; the path is
  // copied, as it is still needed for the result.
  auto write = [data = std::move(*bytes), file] { writeNewFile(file, data); };
  co_await async::background(std::move(write));
  co_return Fetched{position, std::move(file)};
}

// Runs `task` under `token` instead of the group's own child token, so the run can stop all
// downloads at once.
async::Task<Fetched> underToken(async::Task<Fetched> task,
                                std::shared_ptr<async::CancelToken> token) {
  // A download whose turn comes after the stop ends here, before it has asked for anything.
  if (token->cancelled()) throw async::Cancelled();
  auto child = std::move(task).withToken(std::move(token));
  co_return co_await child;
}

// Downloads the sorted inputs, six at a time. Returns the stored file per position. A failed
// write stops the other downloads, waits for them and rethrows.
async::Task<std::map<std::size_t, fs::path>> downloadPhotos(const std::vector<Input>& sorted,
                                                            const fs::path& folder,
                                                            const PhotoLoader& load,
                                                            const Progress& progress) {
  // Names are made for all inputs up front, so a photo that fails does not shift the names of the
  // others.
  const std::vector<std::string> names = photoFileNames(sorted);
  // A child of the run's token: cancelling the run reaches the downloads, while cancelling the
  // downloads after a failed write leaves the run itself able to go on and report the error.
  auto downloads = async::CancelToken::childOf(co_await async::currentToken());
  auto group = co_await async::TaskGroup<Fetched>::start(kParallelDownloads);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    group.add(underToken(fetchPhoto(load, sorted[i].url, i, folder / names[i]), downloads));
  }
  std::map<std::size_t, fs::path> stored;
  std::exception_ptr failure;
  // Runs until the group has no more results, even after a failure. Leaving earlier could let a
  // download still write into the folder while it is being removed.
  for (;;) {
    std::optional<Fetched> result;
    try {
      auto next = group.next();
      result = co_await std::move(next);
    } catch (const async::Cancelled&) {
      // Once a failure is noted, these cancellations come from the downloads stopped below.
      // Passing one on would hide the real error behind a seeming stop of the run.
      if (!failure) throw;  // the run itself was cancelled
      continue;
    } catch (...) {
      // Only the first failure is kept and stops the others; later ones are dropped.
      if (!failure) {
        failure = std::current_exception();
        downloads->cancel();
      }
      continue;
    }
    if (!result) break;
    if (failure) continue;
    if (result->file) {
      stored[result->position] = *result->file;
    } else {
      stored.erase(result->position);
    }
    // Only stored photos count, so left-out ones keep the stage short of its end: 30 of 40 stored
    // gives 0.15 * 30 / 40 = 0.1125.
    if (progress) {
      progress(kDownloadShare * static_cast<double>(stored.size()) /
               static_cast<double>(sorted.size()));
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return stored;
}

// The samples of the stored photos: the pair's position is the id; a file whose JPEG header
// cannot be read gives no sample. Reads files: runs on a worker.
std::vector<Sample> readSamples(const std::vector<fs::path>& files) {
  std::vector<Sample> samples;
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      const platform::FileContents contents = platform::readFile(files[i]);
      if (!contents) continue;
      const auto size = platform::image::readJPEGSize(
          {reinterpret_cast<const std::uint8_t*>(contents.bytes.data()), contents.bytes.size()});
      // The id is the index in `files`, not in `samples`. If the second of three files is
      // unreadable, the ids are 0 and 2, and buildIn still finds the right job camera for each
      // pose.
      samples.push_back({static_cast<int>(i), files[i], size.width, size.height});
    } catch (const std::exception&) {
      // Not a readable JPEG: its id stays unused.
    }
  }
  return samples;
}

PassProgress passProgress(const Progress& progress, double from, double to) {
  return [progress, from, to](double f) {
    if (progress) progress(from + (to - from) * std::clamp(f, 0.0, 1.0));
  };
}

}  // namespace

// Counts how often each seq has come up: 7, 7, 12 become 007.jpg, 007-2.jpg, 012.jpg. The names
// must differ because writeNewFile refuses an existing file.
std::vector<std::string> photoFileNames(std::span<const Input> sorted) {
  std::vector<std::string> names;
  std::map<std::int64_t, int> seen;
  for (const Input& input : sorted) {
    char number[32];
    std::snprintf(number, sizeof number, "%03lld", static_cast<long long>(input.seq));
    const int count = ++seen[input.seq];
    std::string name = number;
    if (count > 1) name += "-" + std::to_string(count);
    names.push_back(name + ".jpg");
  }
  return names;
}

// The alignment maps an engine point p to the world as scale * R * p + translation. This goes the
// other way: subtract the translation, turn back with the transposed rotation, divide by the
// scale. The scale must not be 0, which is why buildIn calls this only after acceptableAlignment.
std::optional<BoundingBox> modelBox(std::span<const Vec3f> figure, const Alignment& alignment) {
  if (figure.size() < kMinFigurePointsForBox) return std::nullopt;
  constexpr double inf = std::numeric_limits<double>::infinity();
  Vec3d lo{inf, inf, inf}, hi{-inf, -inf, -inf};
  auto take = [](double v, double& low, double& high) {
    // Each coordinate is judged alone: a single infinite one would stretch the box without end,
    // while the point's other axes remain usable.
    if (!std::isfinite(v)) return;
    low = std::min(low, v);
    high = std::max(high, v);
  };
  for (const Vec3f& point : figure) {
    const Vec3d d = widen(point) - alignment.translation;
    // Transposed rotation: each component is a column of the rotation dotted with d.
    const Vec3d rotated{dot(alignment.rotation.columns[0], d),
                        dot(alignment.rotation.columns[1], d),
                        dot(alignment.rotation.columns[2], d)};
    const Vec3d p = (1 / alignment.scale) * rotated;
    take(p.x, lo.x, hi.x);
    take(p.y, lo.y, hi.y);
    take(p.z, lo.z, hi.z);
  }
  // An axis that got no finite value still has low at infinity and high at minus infinity, and so
  // fails here.
  if (!(lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z)) return std::nullopt;
  // The margin is in engine units, so world metres are divided by the scale. At scale 2, 3 cm
  // become 0.015; an axis from 0 to 1 then grows by 0.25 + 0.015 on each side, to -0.265 and
  // 1.265. A flat axis still gets the 3 cm.
  const double margin3cm = 0.03 / alignment.scale;
  auto widenAxis = [margin3cm](double& low, double& high) {
    const double m = 0.25 * (high - low) + margin3cm;
    low -= m;
    high += m;
  };
  widenAxis(lo.x, hi.x);
  widenAxis(lo.y, hi.y);
  widenAxis(lo.z, hi.z);
  return BoundingBox{narrow(lo), narrow(hi)};
}

bool acceptableAlignment(const Alignment& alignment, std::span<const Vec3d> world) {
  // Written as a negated "less than" because a comparison with NaN is false; turned round to ">=",
  // it would let NaN through.
  if (!(alignment.rms < kMaxAlignmentRms)) return false;
  if (!(std::isfinite(alignment.scale) && alignment.scale > 0)) return false;
  // Comparing with the first camera is enough to tell whether all coincide. With no cameras the
  // test is never called, so world[0] is not touched and the answer is false.
  return std::any_of(world.begin(), world.end(), [&](const Vec3d& p) { return !(p == world[0]); });
}

namespace {

// The run in its folder, which the caller removes.
async::Task<Built> buildIn(const fs::path& folder, std::shared_ptr<PhotogrammetryEngine> engine,
                           BuildRequest request, PhotoLoader load, Progress progress) {
  // `pairInputs` below points into this vector, so it must not change after the sort. The sort is
  // stable so that inputs with equal seq keep the request's order, and with it their file names.
  std::vector<Input> sorted = std::move(request.inputs);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Input& a, const Input& b) { return a.seq < b.seq; });

  auto downloading = downloadPhotos(sorted, folder, load, progress);
  const std::map<std::size_t, fs::path> stored = co_await std::move(downloading);

  // Pairs: the inputs that got a photo, in capture order; the position is the sample id.
  std::vector<const Input*> pairInputs;
  std::vector<fs::path> pairFiles;
  // The map runs in ascending position, which keeps capture order. Gaps from left-out photos close
  // up here: stored positions 0, 2, 3 become ids 0, 1, 2.
  for (const auto& [position, file] : stored) {
    pairInputs.push_back(&sorted[position]);
    pairFiles.push_back(file);
  }
  if (pairInputs.size() < kMinPhotos) {
    throw Failure(Failure::Kind::tooFewPhotos, 0,
                  std::to_string(pairInputs.size()) + " Fotos geladen, nötig sind mindestens " +
                      std::to_string(kMinPhotos) + ".");
  }

  auto reading = [files = pairFiles] { return readSamples(files); };
  std::vector<Sample> samples = co_await async::background(std::move(reading));
  std::unique_ptr<PhotogrammetrySession> session = engine->makeSession(std::move(samples), folder);

  auto posing = session->poses(passProgress(progress, kDownloadShare, kPosesEnd));
  const Poses poses = co_await std::move(posing);

  std::vector<Vec3d> sessionCameras, jobCameras;
  for (std::size_t id = 0; id < pairInputs.size(); ++id) {
    const auto pose = poses.find(static_cast<int>(id));
    const std::vector<double>& transform = pairInputs[id]->transform;
    // Both lists grow together or not at all, so equal indexes always mean the same photo. A photo
    // without a pose, or whose job transform is not a full 4 × 4 matrix, is left out of the fit
    // only.
    if (pose == poses.end() || transform.size() != 16) continue;
    sessionCameras.push_back({pose->second[12], pose->second[13], pose->second[14]});
    jobCameras.push_back({transform[12], transform[13], transform[14]});
  }
  if (sessionCameras.size() < kMinCameraPairs) {
    throw Failure(Failure::Kind::noPoses, 0,
                  std::to_string(sessionCameras.size()) +
                      " Kameras mit Lage, nötig sind mindestens " +
                      std::to_string(kMinCameraPairs) + ".");
  }
  const Alignment alignment = alignPoses(sessionCameras, jobCameras);
  // The fit is checked before the costly model pass; its scale and rotation also shape the box
  // handed to that pass.
  if (!acceptableAlignment(alignment, jobCameras)) {
    throw Failure::badAlignment(alignment.rms * 1000);
  }

  const fs::path modelFile = folder / "modell.obj";
  auto modelling = session->model(modelFile, request.full ? Detail::full : Detail::reduced,
                                  modelBox(request.figure, alignment),
                                  passProgress(progress, kPosesEnd, kModelEnd));
  co_await std::move(modelling);

  // The figure may be moved away only now, since modelBox has read it above for the model pass.
  auto finishing = [modelFile, alignment, figure = std::move(request.figure),
                    ground = request.figureGround] {
    return postProcess(modelFile, alignment, figure, ground);
  };
  Built built = co_await async::background(std::move(finishing));
  // The session keeps working files in the folder, so it ends before build removes that folder.
  session.reset();
  co_return built;
}

}  // namespace

async::Task<Built> build(std::shared_ptr<PhotogrammetryEngine> engine, BuildRequest request,
                         PhotoLoader load, Progress progress) {
  const fs::path folder = makeRunFolder(request.temporaryRoot);
  // Removed on a worker (a large job leaves hundreds of megabytes in many files); a cancelled
  // run removes it on its way out.
  FolderRemover remover{folder};
  std::optional<Built> built;
  std::exception_ptr failure;
  try {
    auto running = buildIn(folder, std::move(engine), std::move(request), std::move(load),
                           std::move(progress));
    built = co_await std::move(running);
  } catch (const async::Cancelled&) {
    throw;
  } catch (...) {
    // The error is parked because co_await is not allowed inside a handler; it is thrown again
    // once the folder has been removed.
    failure = std::current_exception();
  }
  auto removing = [folder] {
    // A folder that cannot be removed must not turn a finished model into a failure or replace the
    // run's own error.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  };
  co_await async::background(std::move(removing));
  if (failure) std::rethrow_exception(failure);
  // `built` holds a value here: each way that leaves it empty has thrown before.
  co_return std::move(*built);
}

}  // namespace models3d::PhotogrammetryCore
