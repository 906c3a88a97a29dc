// Pellam: streaming input and output in constant memory.
//
// This header includes every module and makes each public operation
// reachable as Pellam::name, whichever module namespace defines it (the
// module namespaces stay available too: Pellam::Combinators::map is
// Pellam::map). The parser combinators are the exception: they are reached
// as Pellam::Parse::name.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Builder.hpp>
#include <pellam/ByteString.hpp>
#include <pellam/Combinators.hpp>
#include <pellam/Compression.hpp>
#include <pellam/Concurrent.hpp>
#include <pellam/Concurrent/WriteBehind.hpp>
#include <pellam/Coroutine.hpp>
#include <pellam/Debug.hpp>
#include <pellam/File.hpp>
#include <pellam/Handle.hpp>
#include <pellam/IOStream.hpp>
#include <pellam/Internal.hpp>
#include <pellam/List.hpp>
#include <pellam/Network.hpp>
#include <pellam/Parse.hpp>
#include <pellam/Process.hpp>
#include <pellam/Program.hpp>
#include <pellam/Text.hpp>
#include <pellam/Vector.hpp>
#include <pellam/Version.hpp>
#include <pellam/Zlib.hpp>

namespace Pellam {
using namespace Internal;
using namespace List;
using namespace Combinators;
using namespace ByteStreams;
using namespace BuilderStreams;
using namespace Zlib;
using namespace Compression;
using namespace TextStreams;
using namespace HandleStreams;
using namespace File;
using namespace Network;
using namespace Process;
using namespace Program;
using namespace VectorStreams;
using namespace Concurrent;
using namespace Debug;
using namespace IOStream;
using namespace Coroutine;
// The parser combinators stay in Pellam::Parse (their names, such as take,
// string and many, would clash with the stream operations); the stream
// adapters are re-exported.
using Parse::eitherResult;
using Parse::parseFromStream;
using Parse::parseFromStreamInternal;
using Parse::parserToInputStream;
}  // namespace Pellam

#pragma GCC visibility pop
