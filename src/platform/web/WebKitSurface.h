#pragma once

#include <memory>

#include "platform/web/WebProfile.h"
#include "platform/web/WebSurface.h"

namespace platform::web {

// A player's web view on WebKitGTK: autoplay without a gesture, "QUORVELVistaro/1.0" in the
// user agent, a black background, no pop-ups, no dialogs (answered at once: an alert is
// dropped, a confirm is answered "no"), no downloads, no context menu, no back-forward
// gestures, and the script message handler "quorvel" in a script world of its own, bounded
// to `kMessagesPerSecond` messages of a few short fields each. Main thread only.
class WebKitSurface final : public WebSurface {
 public:
  static constexpr std::size_t kMessagesPerSecond = 20;
  static constexpr std::size_t kMessageFields = 8;
  static constexpr std::size_t kMessageText = 1024;  // characters of one text field

  WebKitSurface(std::shared_ptr<WebProfile> profile, WebEvents events);
  ~WebKitSurface() override;
  WebKitSurface(const WebKitSurface&) = delete;
  WebKitSurface& operator=(const WebKitSurface&) = delete;

  GtkWidget* widget() override;
  void setUserScripts(const std::string& page, const std::string& messenger) override;
  void load(const std::string& url) override;
  void loadHTML(const std::string& html) override;
  void stopLoading() override;
  bool terminate() override;
  void evaluate(const std::string& script, std::function<void()> done) override;
  void callWithText(const std::string& body, const std::string& text) override;
  async::Task<std::optional<std::string>> callWithMs(std::string body, int ms,
                                                     async::Duration limit) override;
  std::optional<ProcessMemory> processMemory() const override;
  void detach() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::web
