#pragma once

// A test binary whose tests all run against one private Xorg with the dummy driver, started
// before GTK, so that RandR shows several outputs (Xvfb has one).

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "support/XorgDummy.h"

namespace testsupport {

class XorgDisplay : public ::testing::Environment {
 public:
  // Registers the environment with GoogleTest; it lives until the binary ends.
  static XorgDisplay* install() {
    return static_cast<XorgDisplay*>(::testing::AddGlobalTestEnvironment(new XorgDisplay));
  }

  void SetUp() override {
    server = XorgDummy::startAsDisplay(error);
    if (!server) return;
    gtk_init(nullptr, nullptr);
  }
  void TearDown() override { server.reset(); }

  std::unique_ptr<XorgDummy> server;
  std::string error;  // why no server could be started
};

}  // namespace testsupport
