// The handle facility and the streams over handles.
#pragma once

#include <pellam/Handle/Buffer.hpp>
#include <pellam/Handle/DescriptorDevice.hpp>
#include <pellam/Handle/Device.hpp>
#include <pellam/Handle/Handle.hpp>
#include <pellam/Handle/HandleError.hpp>
#include <pellam/Handle/HandleStreams.hpp>
#include <pellam/Handle/StreamHandles.hpp>
#include <pellam/Internal/Device/StreamDevices.hpp>
