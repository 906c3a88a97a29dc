/*
 * Presents streams as handles: each stream is wrapped for locking, put behind a device and given
 * an unbuffered handle, so written bytes are offered to the device within the write call instead
 * of waiting for a flush.
 */
#include <pellam/Handle/StreamHandles.hpp>
#include <pellam/Internal/Device/StreamDevices.hpp>
#include <pellam/Internal/Locking.hpp>

#include <memory>

namespace Pellam::HandleStreams {

namespace {

// duplex opens for both directions, so the handle's mode check refuses neither; any refusal must
// come from the device.
Handle unbufferedOver(std::shared_ptr<Device> device, const char* name) {
  Handle h = Handle::duplex(std::move(device), name);
  h.setBuffering(BufferMode::none());
  return h;
}

}  // namespace

Handle inputStreamToHandle(InputStream<ByteString> in) {
  return unbufferedOver(
      std::make_shared<Internal::InputStreamDevice>(Internal::lockingInputStream(std::move(in))),
      "*input-stream*");
}

Handle outputStreamToHandle(OutputStream<ByteString> out) {
  return unbufferedOver(
      std::make_shared<Internal::OutputStreamDevice>(Internal::lockingOutputStream(std::move(out))),
      "*output-stream*");
}

Handle streamPairToHandle(InputStream<ByteString> in, OutputStream<ByteString> out) {
  SP<InputStream<ByteString>, OutputStream<ByteString>> pair{
      Internal::lockingInputStream(std::move(in)), Internal::lockingOutputStream(std::move(out))};
  return unbufferedOver(std::make_shared<Internal::StreamPairDevice>(std::move(pair)), "*stream*");
}

}  // namespace Pellam::HandleStreams
