/*
 * Runs the photogrammetry build from download to finished model, with photos from a fake server
 * and a fake engine that returns whatever camera poses a test chooses. Inputs go through run(),
 * which stores the photos in a folder under the temporary root, has the engine place the cameras,
 * compares these with the job's cameras and only then asks for the model. The engine's record
 * shows how far a run got, so the failure tests check both the error and the steps that must not
 * have followed. The last tests call the photo loader, the model box and the alignment check
 * directly. Lengths are in metres.
 */
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "FakeEngine.h"
#include "JobPhotos.h"
#include "ModelFixture.h"
#include "async/Sleep.h"
#include "models3d/PhotogrammetryCore.h"
#include "server/APIClient.h"
#include "support/FakeServer.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

using namespace models3d;
using namespace models3d::PhotogrammetryCore;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using fixture::cameraAt;
using fixture::photo;
using fixture::transformAt;

// The camera follows from seq alone, so inputs with the same seq get the same transform whatever
// their address.
Input input(std::int64_t seq, std::string url) {
  Input in;
  in.seq = seq;
  in.url = std::move(url);
  in.transform = transformAt(cameraAt(seq));
  return in;
}

class PhotogrammetryRunTest : public ::testing::Test {
 protected:
  // Serves a photo under "/photos/<name>" and returns an input for it (relative address).
  Input served(std::int64_t seq, std::string bytes, const std::string& name = {}) {
    // Two inputs with the same seq need different names, or they would share one address and one
    // photo.
    const std::string path = "/photos/" + (name.empty() ? std::to_string(seq) : name) + ".jpg";
    server.addFile(path, std::move(bytes), "image/jpeg");
    return input(seq, path);
  }
  std::vector<Input> photos(std::int64_t first, std::int64_t count) {
    std::vector<Input> out;
    for (std::int64_t s = first; s < first + count; ++s) out.push_back(served(s, photo(s)));
    return out;
  }

  // Poses for every sample, from the job's cameras of the inputs in capture order.
  static std::function<Poses(const std::vector<Sample>&)> posesOf(std::vector<Input> sorted) {
    // The inputs are captured by value, because the engine keeps this function beyond the call
    // that made it.
    return [sorted](const std::vector<Sample>& samples) {
      std::map<int, Vec3d> world;
      for (const auto& s : samples) {
        // A sample's id is its index in capture order, so the list passed in must already be
        // sorted by seq. Elements 12 to 14 of the sixteen hold the camera's position; at() throws
        // if an id has no input.
        const auto& t = sorted.at(static_cast<std::size_t>(s.id)).transform;
        world[s.id] = {t.at(12), t.at(13), t.at(14)};
      }
      return fixture::posesFor(world);
    };
  }

  // Uses whatever engine the fixture holds at the time of the call, so a test that wants a fresh
  // record replaces engine first. progress is not cleared and keeps growing over several runs of
  // one test.
  Built run(std::vector<Input> inputs, std::vector<Vec3f> figure = {},
            std::optional<PhotoLoader> load = std::nullopt) {
    BuildRequest request;
    request.inputs = std::move(inputs);
    request.figure = std::move(figure);
    request.temporaryRoot = temp.path();
    auto task = build(engine, std::move(request), load ? *load : photoLoader(api),
                      [this](double f) { progress.push_back(f); });
    return testsupport::runTask(std::move(task));
  }

  // The run's folders left in the temporary root.
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(temp.path())) {
      // Only names starting with "3dv2-" count, so other folders in the temporary root do not
      // disturb the check.
      if (entry.path().filename().string().rfind("3dv2-", 0) == 0) out.push_back(entry.path());
    }
    return out;
  }

  // Only a Failure is caught; any other exception leaves the helper and fails the test. If nothing
  // is thrown, the failure is recorded and the value returned merely satisfies the signature.
  static Failure::Kind failureOf(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const Failure& f) {
      return f.kind();
    }
    ADD_FAILURE() << "no Failure thrown";
    return Failure::Kind::unsupported;
  }

  testsupport::FakeServer server;
  server::APIClient api{server.base(), server.account().token};
  std::shared_ptr<fixture::FakeEngine> engine = std::make_shared<fixture::FakeEngine>();
  testsupport::TempDir temp;
  std::vector<double> progress;
};

TEST_F(PhotogrammetryRunTest, BuildsInCaptureOrderAndReportsProgress) {
  // The inputs are handed over as 3, 1, 2, 4 … 8, so a run that kept the given order would pair
  // photos with the wrong cameras.
  std::vector<Input> inputs = {served(3, photo(3)), served(1, photo(1)), served(2, photo(2))};
  for (auto& in : photos(4, 5)) inputs.push_back(in);
  std::vector<Input> sorted;
  // The addresses stay empty because only the transforms are read from this list.
  for (std::int64_t s = 1; s <= 8; ++s) sorted.push_back(input(s, ""));
  engine->poses = posesOf(sorted);

  const Built built = run(inputs);

  EXPECT_EQ(built.triangles, 800);
  EXPECT_FALSE(built.texture.empty());
  const auto& rec = *engine->record;
  ASSERT_EQ(rec.samples.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    // Ids count from 0 in capture order while file names carry the seq with three digits: id 0
    // belongs to "001.jpg".
    EXPECT_EQ(rec.samples[i].id, i);
    char name[16];
    std::snprintf(name, sizeof name, "%03d.jpg", i + 1);
    EXPECT_EQ(rec.samples[i].file.filename(), name);
    // Compared with the bytes the engine recorded during the run, since the folder is gone by now.
    EXPECT_EQ(rec.sampleBytes[i], photo(i + 1)) << i;
    EXPECT_EQ(rec.samples[i].width, 48);
  }
  // Only the owner may enter the folder with the photos.
  EXPECT_EQ(rec.folderMode, 0700u);
  EXPECT_EQ(rec.detail, Detail::full);
  EXPECT_FALSE(rec.box);  // no figure
  EXPECT_LT(built.alignMm, 0.1);

  // 0 → 0.15 over the downloads, then the passes' halves and ends, never past 0.95.
  ASSERT_GE(progress.size(), 12u);
  // The eighth report completes the downloads: 0.15 · 8 / 8.
  EXPECT_DOUBLE_EQ(progress[7], 0.15);
  const std::vector<double> passes(progress.begin() + 8, progress.end());
  // The camera pass covers 0.15 to 0.40 and the model pass 0.40 to 0.95, so their halves lie at
  // 0.275 and 0.675.
  const std::vector<double> expected = {0.275, 0.40, 0.675, 0.95};
  ASSERT_EQ(passes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(passes[i], expected[i], 1e-12);
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_FALSE(fs::exists(rec.folder));
}

TEST_F(PhotogrammetryRunTest, SmallPhotosAreLeftOutAndUndecodableOnesUseUpAnId) {
  std::vector<Input> inputs = photos(1, 10);
  // The second photo is 1000 bytes: left out. The fourth has 1001 bytes, a JPEG with padding.
  server.addFile("/photos/2.jpg", std::string(1000, 'x'), "image/jpeg");
  const auto tiny = fixture::jpegBytes(fixture::solidImage(8, 8, 0xFFFFFF), 50);
  std::string small(tiny.begin(), tiny.end());
  // Bytes after the end of a JPEG do not keep it from being decoded, so the padding only lifts the
  // file one byte above the size that is left out.
  small.resize(1001, '\0');
  server.addFile("/photos/4.jpg", small, "image/jpeg");
  // The sixth is stored but is no JPEG.
  server.addFile("/photos/6.jpg", std::string(2000, 'y'), "image/jpeg");
  engine->poses = [](const std::vector<Sample>& samples) {
    std::map<int, Vec3d> world;
    // Stored in order: seq 1, 3, 4, 5, 6, 7, 8, 9, 10 → ids 0 … 8.
    const std::int64_t seqs[] = {1, 3, 4, 5, 6, 7, 8, 9, 10};
    for (const auto& s : samples) world[s.id] = cameraAt(seqs[s.id]);
    return fixture::posesFor(world);
  };

  run(inputs);

  const auto& rec = *engine->record;
  std::vector<int> ids;
  for (const auto& s : rec.samples) ids.push_back(s.id);
  // Id 4 is missing: it went to seq 6, which was stored but could not be decoded. Later ids do not
  // move up, so an id still leads to its own input.
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 5, 6, 7, 8}));
  EXPECT_EQ(rec.samples[2].file.filename(), "004.jpg");
  ASSERT_GE(progress.size(), 10u);
  // The tenth report shows 0.135, not 0.15: the photo that was left out still causes a report but
  // does not count as loaded.
  EXPECT_DOUBLE_EQ(progress[9], 0.15 * 9 / 10);
}

TEST_F(PhotogrammetryRunTest, EightPhotosAreEnoughSevenAreTooFew) {
  std::vector<Input> seven = photos(1, 7);
  // Nothing is served at this address, so the eighth input yields no photo and seven remain.
  seven.push_back(input(8, "/photos/missing.jpg"));
  EXPECT_EQ(failureOf([&] { run(seven); }), Failure::Kind::tooFewPhotos);
  // The count is checked before a session is made, so too few photos cost no engine work.
  EXPECT_FALSE(engine->record->sessionMade);
  EXPECT_TRUE(leftovers().empty());

  std::vector<Input> eight = photos(1, 8);
  engine->poses = posesOf(eight);
  EXPECT_NO_THROW(run(eight));
}

TEST_F(PhotogrammetryRunTest, SixCameraPairsAreEnoughFiveGiveNoPoses) {
  const std::vector<Input> inputs = photos(1, 8);
  // Gives poses to the first ids only; the remaining samples count as not placed by the engine.
  auto posesFor = [](int placed) {
    return [placed](const std::vector<Sample>&) {
      std::map<int, Vec3d> world;
      for (int id = 0; id < placed; ++id) world[id] = cameraAt(id + 1);
      return fixture::posesFor(world);
    };
  };
  engine->poses = posesFor(6);
  EXPECT_NO_THROW(run(inputs));

  // Seven placed, but one input's transform has 15 numbers: five pairs.
  std::vector<Input> shortened = inputs;
  shortened[0].transform.pop_back();
  engine = std::make_shared<fixture::FakeEngine>();
  // Ids 0 to 5 are placed, but id 0 belongs to the input whose transform was cut short. That
  // leaves ids 1 to 5 with a camera on both sides: five pairs, one too few.
  engine->poses = posesFor(6);
  EXPECT_EQ(failureOf([&] { run(shortened); }), Failure::Kind::noPoses);
  EXPECT_FALSE(engine->record->modelRequested);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PhotogrammetryRunTest, CamerasThatDoNotFitAreRefusedBeforeTheModel) {
  struct Case {
    const char* name;
    std::function<Poses(const std::vector<Sample>&)> poses;
    bool jobCamerasAlike;
  };
  const std::vector<Case> cases = {
      {"noisy",
       [](const std::vector<Sample>& samples) {
         std::map<int, Vec3d> world;
         for (const auto& s : samples) {
           // The shift differs from camera to camera, so no common move, turn or scale can take it
           // out: id 5 is moved by 0.1 m in x and -0.16 m in z, id 0 not at all.
           world[s.id] = cameraAt(s.id + 1) + Vec3d{0.1 * (s.id % 2), 0, -0.08 * (s.id % 3)};
         }
         return fixture::posesFor(world);
       },
       false},
      {"engine cameras in one place",
       [](const std::vector<Sample>& samples) {
         std::map<int, Vec3d> world;
         // With all engine cameras in one point there is no extent from which a scale could be
         // derived.
         for (const auto& s : samples) world[s.id] = {1, 1, 1};
         return fixture::posesFor(world);
       },
       false},
      {"job cameras in one place",
       [](const std::vector<Sample>& samples) {
         std::map<int, Vec3d> world;
         for (const auto& s : samples) world[s.id] = cameraAt(s.id + 1);
         return fixture::posesFor(world);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Input> inputs = photos(1, 8);
    if (c.jobCamerasAlike) {
      // The reverse case: the engine's cameras are spread out, while the job's share one position.
      for (auto& in : inputs) in.transform = transformAt({0.5, 1, 0.5});
    }
    engine = std::make_shared<fixture::FakeEngine>();
    engine->poses = c.poses;
    EXPECT_EQ(failureOf([&] { run(inputs); }), Failure::Kind::badAlignment);
    EXPECT_FALSE(engine->record->modelRequested);
  }
}

TEST_F(PhotogrammetryRunTest, AFigureOf100PointsRestrictsTheModel) {
  const std::vector<Input> inputs = photos(1, 8);
  std::vector<Vec3f> figure;
  for (int i = 0; i < 100; ++i) {
    figure.push_back(
        {0.4f + 0.004f * static_cast<float>(i), -0.1f, 0.7f + 0.002f * static_cast<float>(i)});
  }
  // One point short of the hundred needed, so the model is computed without a box instead of the
  // run failing.
  std::vector<Vec3f> ninetyNine(figure.begin(), figure.end() - 1);
  engine->poses = posesOf(inputs);
  run(inputs, ninetyNine);
  EXPECT_TRUE(engine->record->modelRequested);
  EXPECT_FALSE(engine->record->box);

  engine = std::make_shared<fixture::FakeEngine>();
  engine->poses = posesOf(inputs);
  try {
    run(inputs, figure);
  } catch (const Failure&) {
    // Post-processing may refuse the flat test model against this figure; the box matters.
  }
  // Checked even when the run ended in a Failure, because the box is handed to the engine before
  // post-processing. ASSERT stops here if there is none, before it is dereferenced.
  ASSERT_TRUE(engine->record->box);
  // Session frame: (world − offset) / 2 → x 0 … 0.198, y 0, z 0 … 0.099; each side widened by
  // a quarter of the extent plus 1.5 cm (3 cm of world distance at scale 2).
  const BoundingBox& box = *engine->record->box;
  // The extent in x is 0.198, a quarter of it 0.0495; with the margin of 0.015 the box runs from
  // -0.0645 to 0.2625.
  EXPECT_NEAR(box.min.x, -0.25 * 0.198 - 0.015, 1e-4);
  EXPECT_NEAR(box.max.x, 0.198 + 0.25 * 0.198 + 0.015, 1e-4);
  // All points have the same y, so the extent is 0 and the fixed margin alone keeps the box from
  // being flat.
  EXPECT_NEAR(box.min.y, -0.015, 1e-4);
  EXPECT_NEAR(box.max.y, 0.015, 1e-4);
  EXPECT_NEAR(box.max.z, 0.099 + 0.25 * 0.099 + 0.015, 1e-4);
}

TEST_F(PhotogrammetryRunTest, AnErrorOfThePosesPassEndsTheRun) {
  engine->posesError = std::make_exception_ptr(std::runtime_error("Sitzung kaputt"));
  try {
    run(photos(1, 8));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // The engine's own exception comes through with its type and text, not wrapped in a Failure;
    // the run's folder is removed all the same.
    EXPECT_STREQ(e.what(), "Sitzung kaputt");
  }
  EXPECT_FALSE(engine->record->modelRequested);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PhotogrammetryRunTest, EqualSeqValuesKeepTheirOwnPhotos) {
  std::vector<Input> inputs = photos(1, 7);
  // A different picture under its own name, so the stored bytes tell which of the two inputs a
  // file came from.
  inputs.push_back(served(5, photo(50), "5b"));
  engine->poses = [](const std::vector<Sample>& samples) {
    // The extra input was added last but sorts in behind the first seq 5, as id 5; seq 6 and 7
    // move on to ids 6 and 7.
    const std::int64_t seqs[] = {1, 2, 3, 4, 5, 5, 6, 7};
    std::map<int, Vec3d> world;
    for (const auto& s : samples) world[s.id] = cameraAt(seqs[s.id]);
    return fixture::posesFor(world);
  };
  // Both seq 5 inputs carry the same camera.
  inputs.back().transform = transformAt(cameraAt(5));

  run(inputs);

  const auto& rec = *engine->record;
  ASSERT_EQ(rec.samples.size(), 8u);
  EXPECT_EQ(rec.samples[4].file.filename(), "005.jpg");
  // The second file gets a suffix; under the plain name it would overwrite the first photo.
  EXPECT_EQ(rec.samples[5].file.filename(), "005-2.jpg");
  EXPECT_EQ(rec.sampleBytes[4], photo(5));
  EXPECT_EQ(rec.sampleBytes[5], photo(50));
}

TEST_F(PhotogrammetryRunTest, AFailedWriteStopsTheOtherDownloadsAndOnlyTheRunsFolderGoes) {
  // A folder that does not belong to the run and has to survive its clean-up.
  fs::create_directories(temp.path() / "nachbar");
  auto stopped = std::make_shared<int>(0);
  auto started = std::make_shared<int>(0);
  PhotoLoader load = [this, stopped,
                      started](std::string url) -> async::Task<std::optional<std::string>> {
    ++*started;
    if (url == "3") {
      // Something already stands where the photo goes: the write fails.
      for (const auto& entry : fs::directory_iterator(temp.path())) {
        if (entry.path().filename().string().rfind("3dv2-", 0) == 0) {
          // A directory under the photo's name makes writing the file fail with a
          // filesystem_error, without touching permissions.
          fs::create_directory(entry.path() / "003.jpg");
        }
      }
      co_return photo(3);
    }
    try {
      co_await async::sleep(20s);
    } catch (const async::Cancelled&) {
      // Counted and thrown on: swallowing the cancellation would let this download finish as if it
      // had a photo.
      ++*stopped;
      throw;
    }
    co_return photo(1);
  };
  std::vector<Input> inputs;
  for (int s = 1; s <= 10; ++s) inputs.push_back(input(s, std::to_string(s)));
  try {
    run(inputs, {}, load);
    ADD_FAILURE() << "no error";
  } catch (const fs::filesystem_error&) {
  }
  // Every download that had begun was stopped, and those still waiting never began.
  EXPECT_GE(*started, 6);
  EXPECT_LE(*started, 7);
  // All but photo 3, which returned its data and then failed in the write.
  EXPECT_EQ(*stopped, *started - 1);
  EXPECT_FALSE(engine->record->sessionMade);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(fs::exists(temp.path() / "nachbar"));
}

TEST(PhotoLoaderTest, LoadsHttpAddressesOnlyAndRefusesHugeBodies) {
  testsupport::FakeServer fake;
  server::APIClient api(fake.base(), fake.account().token);
  fake.addFile("/photos/a.jpg", std::string(5000, 'a'), "image/jpeg");
  // One byte above the limit, the smallest size that must be refused.
  fake.addFile("/photos/huge.jpg", std::string(kMaxPhotoBytes + 1, 'h'), "image/jpeg");
  const PhotoLoader load = photoLoader(api);
  auto get = [&](const std::string& url) { return testsupport::runTask(load(url)); };
  // A relative address is completed with the server's base; the next line gives the same photo by
  // its full address.
  EXPECT_EQ(get("/photos/a.jpg"), std::string(5000, 'a'));
  EXPECT_EQ(get(fake.base() + "/photos/a.jpg"), std::string(5000, 'a'));
  EXPECT_EQ(get("/photos/huge.jpg"), std::nullopt);
  EXPECT_EQ(get("/photos/none.jpg"), std::nullopt);
  EXPECT_EQ(get("file:///etc/hostname"), std::nullopt);
}

TEST(ModelBoxTest, IgnoresNonFiniteCoordinatesAndNeedsEveryAxis) {
  Alignment identity;
  std::vector<Vec3f> figure(100, Vec3f{0, 0, 0});
  figure[1] = {1, 2, 4};
  // If axes were judged one by one, the 50 would become the largest y. It must not, as the bound
  // of 2.53 below shows.
  figure[2] = {std::numeric_limits<float>::quiet_NaN(), 50, 0};
  const auto box = modelBox(figure, identity);
  ASSERT_TRUE(box);
  // At scale 1 the margin is the full 3 cm: the extent in x is 1, so the lower side lies at 0 -
  // 0.25 - 0.03.
  EXPECT_NEAR(box->min.x, -0.25 - 0.03, 1e-6);
  // The point with a NaN counts on no axis (carried into the engine's frame, the NaN reaches
  // every coordinate).
  EXPECT_NEAR(box->max.y, 2 + 0.5 + 0.03, 1e-6);

  // No point has a usable x, so there is nothing to span a box with, although y and z are fine.
  std::vector<Vec3f> noX(100, Vec3f{std::numeric_limits<float>::quiet_NaN(), 1, 1});
  EXPECT_FALSE(modelBox(noX, identity));
  EXPECT_FALSE(modelBox(std::vector<Vec3f>(99, Vec3f{0, 0, 0}), identity));
}

TEST(AlignmentCheckTest, RefusesRmsFrom3cmNaNAndCollapsedFits) {
  const std::vector<Vec3d> world = {{0, 0, 0}, {1, 0, 0}};
  const std::vector<Vec3d> alike = {{1, 1, 1}, {1, 1, 1}};
  struct Case {
    double rms, scale;
    bool alikeWorld, ok;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The limit itself is refused: 0.0299 passes, 0.03 does not. NaN needs its own rows because
  // every ordering comparison with it is false, so a plain "too large" test would let it through.
  // The scale must be finite and above zero, and the last row fails only because the world points
  // coincide.
  for (const Case& c : std::vector<Case>{{0.0299, 1, false, true},
                                         {0.03, 1, false, false},
                                         {nan, 1, false, false},
                                         {0.001, 0, false, false},
                                         {0.001, -1, false, false},
                                         {0.001, inf, false, false},
                                         {0.001, nan, false, false},
                                         {0.001, 1, true, false}}) {
    Alignment a;
    a.rms = c.rms;
    a.scale = c.scale;
    EXPECT_EQ(acceptableAlignment(a, c.alikeWorld ? alike : world), c.ok)
        << c.rms << " " << c.scale << " " << c.alikeWorld;
  }
  Alignment a;
  a.rms = 0.03;
  // The failure carries millimetres while rms is in metres: 0.03 becomes 30.
  EXPECT_EQ(Failure::badAlignment(a.rms * 1000).value(), 30);
}

}  // namespace
