#include <clocale>

#include <gtest/gtest.h>

#include "async/Runtime.h"

// Every test binary runs its tests on the main thread of the async runtime.
int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  async::initMainThread();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
