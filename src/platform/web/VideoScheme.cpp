/*
 * Serves a custom URI scheme to WebKit: answer() turns a request into a VideoRequest, asks the
 * responder, and hands back its status, headers and body. The body is not loaded beforehand. It
 * travels as a small GInputStream subclass that owns a FileSliceReader and reads from the file as
 * WebKit pulls data. The responder lives on the heap as the scheme's user data and runs inside
 * WebKit's request callback, so a slow one holds up that thread.
 */
#include "platform/web/VideoScheme.h"

#include <memory>
#include <utility>

#include "async/GObjectPtr.h"

namespace platform::web {
namespace {

// A GInputStream over one file slice. WebKit reads it asynchronously; GInputStream runs the
// blocking `read` below on a GIO worker thread, one read at a time.
struct VistaroSliceStream {
  // Has to stay the first member: GObject casts between the stream and its parent type by address.
  GInputStream parent;
  // Owned, yet a raw pointer, because GObject allocates the instance without running C++
  // constructors or destructors. Null once the stream is closed, which a read reports as the end
  // of the data.
  FileSliceReader* reader;
};
struct VistaroSliceStreamClass {
  GInputStreamClass parent;
};

G_DEFINE_TYPE(VistaroSliceStream, slice_stream, G_TYPE_INPUT_STREAM)

gssize sliceStreamRead(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                       GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  auto* self = reinterpret_cast<VistaroSliceStream*>(stream);
  if (!self->reader) return 0;
  // A FileSliceError is turned into a GError and -1 here, since a C++ exception must not unwind
  // through GLib's C frames.
  try {
    return static_cast<gssize>(self->reader->read(static_cast<char*>(buffer), count));
  } catch (const FileSliceError& e) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
    return -1;
  }
}

// Closing (WebKit is done with the response, or the page stopped the load) closes the file.
void releaseReader(VistaroSliceStream* self) {
  // The exchange leaves null behind, so finalizing after a close releases nothing twice.
  std::unique_ptr<FileSliceReader> reader(std::exchange(self->reader, nullptr));
}

gboolean sliceStreamClose(GInputStream* stream, GCancellable*, GError**) {
  releaseReader(reinterpret_cast<VistaroSliceStream*>(stream));
  return TRUE;
}

void sliceStreamFinalize(GObject* object) {
  releaseReader(reinterpret_cast<VistaroSliceStream*>(object));
  // The parent's finalize has to come last, as it tears down the instance that the reader pointer
  // is stored in.
  G_OBJECT_CLASS(slice_stream_parent_class)->finalize(object);
}

void slice_stream_class_init(VistaroSliceStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = sliceStreamFinalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = sliceStreamRead;
  G_INPUT_STREAM_CLASS(klass)->close_fn = sliceStreamClose;
}

void slice_stream_init(VistaroSliceStream* self) { self->reader = nullptr; }

GInputStream* newSliceStream(FileSlice slice) {
  auto* stream = static_cast<VistaroSliceStream*>(g_object_new(slice_stream_get_type(), nullptr));
  stream->reader = std::make_unique<FileSliceReader>(std::move(slice)).release();
  return G_INPUT_STREAM(stream);
}

// WebKit's scheme API hands request headers in and takes response headers as libsoup's
// SoupMessageHeaders, declared by WebKit's own headers; nothing else of libsoup is used here.
void answer(WebKitURISchemeRequest* request, gpointer data) {
  const auto& responder = *static_cast<VideoResponder*>(data);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  if (!uri) {
    GError* error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "Ungültige Videoadresse");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  VideoRequest req;
  req.path = g_uri_get_path(uri);
  g_uri_unref(uri);
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) {
    req.method = method;
  }
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* range = soup_message_headers_get_one(headers, "Range")) req.range = range;
  }
  VideoResponse resp = responder(req);

  // A HEAD request for a 500-byte slice still gets the responder's status and headers, but with an
  // empty memory stream and a stream length of 0.
  bool withBody = resp.body && req.method != "HEAD";
  // The pointer takes over the new stream's first reference; the WebKit response holds one of its
  // own, so the stream outlives this function.
  auto stream = async::GObjectPtr<GInputStream>::adopt(withBody ? newSliceStream(*resp.body)
                                                                : g_memory_input_stream_new());
  auto response = async::GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(
      stream.get(), withBody ? static_cast<gint64>(resp.body->length) : 0));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(resp.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : resp.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (auto type = resp.header("Content-Type")) {
    webkit_uri_scheme_response_set_content_type(response.get(), type->c_str());
  }
  // WebKit takes ownership of the headers here, which is why they are not freed afterwards.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void registerVideoScheme(WebKitWebContext* context, VideoResponder responder) {
  // The responder is moved to the heap because requests arrive long after this function returned;
  // the last argument deletes it when WebKit lets go of the registration.
  webkit_web_context_register_uri_scheme(
      context, kVideoScheme, &answer,
      std::make_unique<VideoResponder>(std::move(responder)).release(),
      [](gpointer data) { std::unique_ptr<VideoResponder>(static_cast<VideoResponder*>(data)); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kVideoScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kVideoScheme);
}

}  // namespace platform::web
