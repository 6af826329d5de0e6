// Real web views under Xvfb: a page from a local web server plays a stored video through the
// loopback address, and fetches byte ranges through the "quorvel-video" scheme.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "async/Gio.h"
#include "async/Sleep.h"
#include "platform/web/VideoScheme.h"
#include "playback/LocalVideos.h"
#include "playback/PageScript.h"
#include "playback/Probes.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using async::GObjectPtr;
using playback::LocalVideos;
using testsupport::bytesRead;
using testsupport::fileIsOpen;
using testsupport::runUntil;

// Names the stored video: setup writes it with the ending ".teil", and after the commit the tests
// find it as ".mp4".
const std::string kKey = "0123456789abcdef-00c0ffee";

// Waits until the page at `view` has the title "Test".
async::Task<void> pageReady(WebKitWebView* view);

// A small web server for the test page: every path answers with `page`.
class PageServer {
 public:
  // Port 0 lets the system pick a free port, so the address is known only after listening and is
  // read back from the server. The handler without a path catches every request and gets `this` as
  // its data, so the object must stay in place while the server runs. If listening fails, the test
  // is marked as failed and the address stays empty.
  explicit PageServer(std::string page) : page_(std::move(page)) {
    server_ = GObjectPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr));
    soup_server_add_handler(server_.get(), nullptr, &PageServer::serve, this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    GSList* uris = soup_server_get_uris(server_.get());
    address_ =
        "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data))) +
        "/player.html";
    // The caller owns both the list and the URIs in it, so both are released here, after the port
    // has been read.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~PageServer() { soup_server_disconnect(server_.get()); }
  const std::string& address() const { return address_; }

 private:
  static void serve(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    const std::string& page = static_cast<PageServer*>(data)->page_;
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    // With SOUP_MEMORY_COPY libsoup keeps its own copy of the text, so the reply does not depend
    // on `page_` living on.
    soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_COPY, page.data(),
                                     page.size());
  }

  std::string page_;
  std::string address_;
  GObjectPtr<SoupServer> server_;
};

// Runs `body` as an async function in the page and returns its result as text.
async::Task<std::string> script(WebKitWebView* view, std::string body) {
  return testsupport::pageScript(view, std::move(body), false);
}

// Asks for the title every 50 ms. It also returns normally when kPatience has run out, so callers
// go on with whatever page is there then, and their own check has to show the failure.
async::Task<void> pageReady(WebKitWebView* view) {
  const auto until = std::chrono::steady_clock::now() + testsupport::kPatience;
  while (std::chrono::steady_clock::now() < until) {
    if (co_await script(view, "return document.title;") == "Test") co_return;
    co_await async::sleep(std::chrono::milliseconds(50));
  }
}

// Gives each test a fresh folder, store, web context and window, while GTK is started once for the
// whole suite. The order in SetUp matters: the video is committed first, then the scheme is tied
// to the context, then a view is made from that context.
class VideoSchemeGui : public testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  void SetUp() override {
    store_ = std::make_unique<LocalVideos>(folder_.path());
    // Four seconds of H.264 at 320x240, enough for a <video> to buffer and run.
    std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc=duration=4:size=320x240:rate=25 "
        "-c:v libx264 -pix_fmt yuv420p -movflags +faststart -f mp4 '" +
        (folder_.path() / (kKey + ".teil")).string() + "'";
    // A failing ffmpeg ends the setup here, before any window exists.
    ASSERT_EQ(std::system(command.c_str()), 0);
    store_->commit(kKey, std::nullopt);

    context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
    // The scheme belongs to the context, not to a view, so each view made from this context can
    // load it.
    platform::web::registerVideoScheme(context_.get(), store_->responder());
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 480, 360);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_.get()));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }

  void TearDown() override {
    // The pointer is still null when the setup stopped early. Destroying the window also destroys
    // the view inside it.
    if (window_) gtk_widget_destroy(window_);
  }

  testsupport::TempDir folder_;
  std::unique_ptr<LocalVideos> store_;
  GObjectPtr<WebKitWebContext> context_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

TEST_F(VideoSchemeGui, APagePlaysAStoredVideoThroughTheLoopbackAddress) {
  std::string address = store_->webBase() + kKey + ".mp4";
  // The video is muted because WebKit may refuse to start one with sound without a user gesture. A
  // rejected play() is swallowed, since the probe below judges by the state of the element.
  PageServer page(
      "<!doctype html><body style='margin:0'><video id='v' muted autoplay "
      "playsinline width='320' height='240' src='" +
      address +
      "'></video><script>document.getElementById('v').play()"
      ".catch(() => {});</script></body>");
  webkit_web_view_load_uri(view_, page.address().c_str());

  auto watch = [](WebKitWebView* view) -> async::Task<std::string> {
    // Gives for example "4 1.25 0": ready state, position in seconds, error code. The text for a
    // page without the element does not parse into three numbers, so the loop just tries again.
    const std::string probe =
        "const v = document.getElementById('v');"
        "return v ? v.readyState + ' ' + v.currentTime + ' ' + (v.error ? v.error.code : 0)"
        "         : 'keine Seite';";
    double firstTime = -1;
    std::string last;
    for (int i = 0; i < 200; ++i) {
      last = co_await script(view, probe);
      int readyState = 0;
      double time = 0;
      int error = 0;
      if (std::sscanf(last.c_str(), "%d %lf %d", &readyState, &time, &error) == 3) {
        if (error != 0) co_return "Fehler " + last;
        if (readyState == 4 && firstTime < 0) firstTime = time;
        // A ready state of 4 alone would not show that the video runs. The first position seen in
        // that state is kept, and the position must then move on by more than 0.3 s: from 0.1,
        // say, to beyond 0.4.
        if (firstTime >= 0 && time > firstTime + 0.3) co_return "spielt";
      }
      co_await async::sleep(std::chrono::milliseconds(100));
    }
    // After 200 rounds, at least 20 s of pauses, the last probe goes into the result, so the
    // failed comparison shows where playback stood.
    co_return "steht: " + last;
  };
  EXPECT_EQ(testsupport::runTask(watch(view_), 2 * testsupport::kPatience), "spielt");
}

TEST_F(VideoSchemeGui, FetchGetsByteRangesThroughTheScheme) {
  PageServer page("<!doctype html><title>Test</title>");
  webkit_web_view_load_uri(view_, page.address().c_str());
  const std::string bytes = testsupport::readFile(folder_.path() / (kKey + ".mp4"));
  // The expected text is built from bytes 10 to 19, so the file has to be longer than that.
  ASSERT_GT(bytes.size(), 20u);

  auto fetch = [](WebKitWebView* view, std::string key) -> async::Task<std::string> {
    co_await pageReady(view);  // so the fetch runs from the page's http origin
    // Makes two requests: one for ten bytes of the stored video, and one with the ending ".mov",
    // which must give 404. Both results come back in one string, separated by "|".
    co_return co_await script(view,
                              "const r = await fetch('quorvel-video://v/" + key +
                                  ".mp4', {headers: {Range: 'bytes=10-19'}});"
                                  "const b = new Uint8Array(await r.arrayBuffer());"
                                  "const missing = await fetch('quorvel-video://v/" +
                                  key +
                                  ".mov');"
                                  "return r.status + '|' + r.headers.get('Content-Type') + '|' +"
                                  "  Array.from(b).join(',') + '|' + missing.status;");
  };
  // A cross-origin page sees only the safelisted response headers, so not "Content-Range".
  std::string expected = "206|video/mp4|";
  for (int i = 10; i < 20; ++i) {
    // char may be signed, so without the cast a byte such as 0xE1 would be written as -31, while
    // the page's Uint8Array shows 225.
    expected += std::to_string(static_cast<unsigned char>(bytes[i])) + (i < 19 ? "," : "");
  }
  expected += "|404";
  EXPECT_EQ(testsupport::runTask(fetch(view_, kKey), 2 * testsupport::kPatience), expected);
}

TEST_F(VideoSchemeGui, AnAbortedFetchStopsTheReading) {
  const std::string big = "0123456789abcdef-0b16b16b";
  fs::path teil = folder_.path() / (big + ".teil");
  std::ofstream(teil, std::ios::binary) << "";
  // Grows the empty file to 512 MiB without writing its content. It need not be a playable video,
  // because the page only fetches bytes.
  fs::resize_file(teil, 512ull << 20);
  store_->commit(big, std::nullopt);
  PageServer page("<!doctype html><title>Test</title>");
  webkit_web_view_load_uri(view_, page.address().c_str());

  auto fetch = [](WebKitWebView* view, std::string key) -> async::Task<std::string> {
    co_await pageReady(view);
    // Reads just the first chunk and then aborts, so the reply is cut off while nearly all of the
    // file is still to come.
    co_return co_await script(view,
                              "const stop = new AbortController();"
                              "const r = await fetch('quorvel-video://v/" +
                                  key +
                                  ".mp4', {signal: stop.signal});"
                                  "const first = await r.body.getReader().read();"
                                  "stop.abort();"
                                  "return r.status + ' ' + (first.value.length > 0);");
  };
  const std::uint64_t before = bytesRead();
  EXPECT_EQ(testsupport::runTask(fetch(view_, big), 2 * testsupport::kPatience), "200 true");
  // The script can finish before the reading side has noticed the abort, so closing the file is
  // waited for. Only then is the byte count below final.
  EXPECT_TRUE(runUntil([&] { return !fileIsOpen(folder_.path() / (big + ".mp4")); }));
  // The limit is 128 MiB, a quarter of the file. Some reading ahead is allowed, but reading on to
  // the end would exceed it.
  EXPECT_LT(bytesRead() - before, 128u << 20);
}

TEST_F(VideoSchemeGui, AFileThatEndsEarlyFailsTheFetch) {
  fs::path file = folder_.path() / (kKey + ".mp4");
  const auto size = fs::file_size(file);
  // A context whose answers promise more bytes than the file holds (it shrank meanwhile).
  auto context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
  // Captures by copy, so the responder keeps its own path and size. It ignores the request and
  // gives the same answer to each one.
  platform::web::registerVideoScheme(context.get(), [=](const platform::VideoRequest&) {
    platform::VideoResponse answer;
    answer.status = 200;
    answer.headers = {{"Content-Type", "video/mp4"},
                      {"Access-Control-Allow-Origin", "*"},
                      {"Content-Length", std::to_string(size + 5000)}};
    // Header and slice agree on 5000 bytes too many, so the shortage shows up only while the file
    // is being read.
    answer.body = platform::FileSlice{file, 0, size + 5000};
    return answer;
  });
  GtkWidget* view = webkit_web_view_new_with_context(context.get());
  // A GTK window holds one child, so the old view must leave before the new one is added. `view_`
  // then points to the new view, which the rest of the test uses.
  gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  view_ = WEBKIT_WEB_VIEW(view);
  gtk_container_add(GTK_CONTAINER(window_), view);
  gtk_widget_show_all(window_);
  PageServer page("<!doctype html><title>Test</title>");
  webkit_web_view_load_uri(view_, page.address().c_str());

  auto fetch = [](WebKitWebView* view, std::string key) -> async::Task<std::string> {
    co_await pageReady(view);
    // The status and headers may well arrive, so fetch() itself can succeed. The try block
    // therefore also covers arrayBuffer(), where the missing bytes must lead to a rejection and
    // not to a short buffer.
    co_return co_await script(view,
                              "try {"
                              "  const r = await fetch('quorvel-video://v/" +
                                  key +
                                  ".mp4');"
                                  "  const b = await r.arrayBuffer();"
                                  "  return 'vollständig ' + b.byteLength;"
                                  "} catch (e) { return 'abgebrochen'; }");
  };
  EXPECT_EQ(testsupport::runTask(fetch(view_, kKey), 2 * testsupport::kPatience), "abgebrochen");
}

}  // namespace
