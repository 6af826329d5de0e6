#pragma once

// A page patcher with settings, a result and film pages of its own, as a renderer hands it
// its own, for tests of the patcher's steps without a render around them.

#include <cstdint>

#include "pagevideo/render/FilmPages.h"
#include "pagevideo/render/PagePatcher.h"
#include "pagevideo/render/RenderResult.h"
#include "pagevideo/render/RenderSettings.h"

namespace pagevideotest {

struct PatcherFixture {
  pagevideo::RenderSettings settings;
  pagevideo::RenderResult result;
  pagevideo::FilmPages pages{settings, [] {}};
  int encoderThreads = 0;
  std::int64_t sectionHelpers = 0;
  pagevideo::PagePatcher patcher{pages, settings, result, encoderThreads, sectionHelpers};
};

}  // namespace pagevideotest
