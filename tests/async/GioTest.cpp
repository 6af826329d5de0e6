/*
 * Runs GIO's callback-style calls as awaitable tasks. Each helper gives async::gio one lambda that
 * starts the call and one that turns its GAsyncResult into a value or a GError. Loading a file
 * covers the value and the error path, while a read from a silent pipe stays pending so that a
 * test can cancel it or destroy its task midway.
 */
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "async/Gio.h"
#include "support/RunTask.h"

using namespace std::chrono_literals;
using async::GObjectPtr;
using async::Task;

namespace {

Task<std::string> loadFile(std::string path) {
  auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
  co_return co_await async::gio(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
        g_file_load_contents_async(file.get(), c, cb, ud);
      },
      [](GObject* source, GAsyncResult* res, GError** error) {
        char* data = nullptr;
        gsize size = 0;
        std::string out;
        if (g_file_load_contents_finish(G_FILE(source), res, &data, &size, nullptr, error)) {
          // The explicit size keeps zero bytes inside the file. The buffer belongs to the caller
          // once the finish call succeeds, hence the g_free.
          out.assign(data, size);
          g_free(data);
        }
        return out;
      });
}

// Reads from a pipe nobody writes to: only cancellation ends it.
Task<gssize> readForever(GInputStream* stream) {
  // Static, so that it outlives the coroutine frame: one test destroys the task while the read is
  // still in flight.
  static std::array<char, 16> buffer;
  co_return co_await async::gio(
      [stream](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
        g_input_stream_read_async(stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, c, cb,
                                  ud);
      },
      [](GObject* source, GAsyncResult* res, GError** error) {
        return g_input_stream_read_finish(G_INPUT_STREAM(source), res, error);
      });
}

}  // namespace

TEST(Gio, AwaitsAnAsyncCallAndReturnsItsResult) {
  auto path = std::filesystem::temp_directory_path() / "vistaro-gio-test.txt";
  std::ofstream(path) << "Hallo Schaufenster";
  EXPECT_EQ(testsupport::runTask(loadFile(path.string())), "Hallo Schaufenster");
  std::filesystem::remove(path);
}

TEST(Gio, ErrorKeepsDomainAndCode) {
  try {
    testsupport::runTask(loadFile("/nicht/vorhanden"));
    FAIL() << "kein Fehler";
  } catch (const async::GioError& e) {
    EXPECT_TRUE(e.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
  }
}

TEST(Gio, CancellingTheTaskCancelsTheCall) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // TRUE hands fds[0] to the stream, which closes it. Just the write end is left to close by hand.
  auto stream = GObjectPtr<GInputStream>::adopt(g_unix_input_stream_new(fds[0], TRUE));
  testsupport::Started<gssize> t(readForever(stream.get()));
  EXPECT_FALSE(t.runUntilDone(30ms));
  t.cancel();
  ASSERT_TRUE(t.runUntilDone());
  EXPECT_THROW(t.get(), async::Cancelled);
  // The write end stays open until here, since closing it earlier would end the read with 0 bytes
  // instead of a cancellation.
  close(fds[1]);
}

TEST(Gio, CompletionAfterTheFrameIsGoneDoesNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto stream = GObjectPtr<GInputStream>::adopt(g_unix_input_stream_new(fds[0], TRUE));
  {
    testsupport::Started<gssize> t(readForever(stream.get()));
    EXPECT_FALSE(t.runUntilDone(10ms));
  }
  // The cancelled read completes now; nothing may be resumed.
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  close(fds[1]);
  SUCCEED();
}
