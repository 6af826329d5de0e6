#pragma once

// Owners of GStreamer's reference-counted mini objects (samples, caps, messages, buffers).
// Elements, bins and clocks are GObjects and use async::GObjectPtr.

#include <memory>

#include <gst/gst.h>

namespace platform::stage {

struct SampleUnref {
  void operator()(GstSample* s) const { gst_sample_unref(s); }
};
struct CapsUnref {
  void operator()(GstCaps* c) const { gst_caps_unref(c); }
};
struct MessageUnref {
  void operator()(GstMessage* m) const { gst_message_unref(m); }
};
struct BufferUnref {
  void operator()(GstBuffer* b) const { gst_buffer_unref(b); }
};
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;
using BufferPtr = std::unique_ptr<GstBuffer, BufferUnref>;

}  // namespace platform::stage
