// The handle facility and the streams over handles (namespace
// Pellam::HandleStreams). Handles are thread-safe shared references; the
// streams over them are for one thread at a time, except the process-wide
// stdIn(), stdOut() and stdErr(), which lock. No handle stream closes its
// handle.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Handle/Buffer.hpp>
#include <pellam/Handle/DescriptorDevice.hpp>
#include <pellam/Handle/Device.hpp>
#include <pellam/Handle/FilePath.hpp>
#include <pellam/Handle/Handle.hpp>
#include <pellam/Handle/HandleError.hpp>
#include <pellam/Handle/HandleStreams.hpp>
#include <pellam/Handle/StreamHandles.hpp>
#include <pellam/Internal/Device/StreamDevices.hpp>

#pragma GCC visibility pop
