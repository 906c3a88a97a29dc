// Pellam: streaming input and output in constant memory.
//
// This header includes every module and makes each public operation
// reachable as Pellam::name, whichever module namespace defines it (the
// module namespaces stay available too: Pellam::Combinators::map is
// Pellam::map).
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Builder.hpp>
#include <pellam/ByteString.hpp>
#include <pellam/Combinators.hpp>
#include <pellam/Concurrent.hpp>
#include <pellam/Coroutine.hpp>
#include <pellam/Debug.hpp>
#include <pellam/File.hpp>
#include <pellam/Handle.hpp>
#include <pellam/IOStream.hpp>
#include <pellam/Internal.hpp>
#include <pellam/List.hpp>
#include <pellam/Network.hpp>
#include <pellam/Process.hpp>
#include <pellam/Text.hpp>
#include <pellam/Vector.hpp>
#include <pellam/Zlib.hpp>
#if __has_include(<pellam/Parse.hpp>)
#include <pellam/Parse.hpp>
#endif

namespace Pellam {
using namespace Internal;
using namespace List;
using namespace Combinators;
using namespace ByteStreams;
using namespace BuilderStreams;
using namespace Zlib;
using namespace TextStreams;
using namespace HandleStreams;
using namespace File;
using namespace Network;
using namespace Process;
using namespace VectorStreams;
using namespace Concurrent;
using namespace Debug;
using namespace IOStream;
using namespace Coroutine;
}  // namespace Pellam

#pragma GCC visibility pop
