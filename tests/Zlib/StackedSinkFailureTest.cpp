// One harness for every stack of output transformers: the sink at the
// bottom fails at chosen writes, the writer at the top catches each failure
// and carries on with its next value, and what the sink was offered is
// decoded and compared with the input.
//
// The rule checked: a write that throws has taken its value. At the sink
// that means the value of the failing write counts as consumed: the sink
// here records it before it throws, so the record is every value the sink
// was offered, each once. Above the sink it means no layer offers anything
// twice and none drops what it took: the record, decoded, is exactly the
// input, in order. The one extra step a writer takes is to write end of
// stream again when its end failed (a failed end is completed by the next
// write).
#include <pellam/Builder.hpp>
#include <pellam/ByteString.hpp>
#include <pellam/Compression.hpp>
#include <pellam/Handle.hpp>
#include <pellam/IOStream.hpp>
#include <pellam/List.hpp>
#include <pellam/Text.hpp>
#include <pellam/Zlib.hpp>

#include "support/CodecTesting.hpp"
#include "support/FaultInjection.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using Pellam::Builder;
using Pellam::ByteString;
using Pellam::OutputStream;
using PellamTest::FaultySink;
using PellamTest::InjectedFault;

// The input: mostly 100-byte lines, some pieces longer than a builder copies
// (so they are inserted whole), and "" for a flush request.
std::vector<std::string> inputItems() {
  std::vector<std::string> items;
  std::uint64_t x = 88172645463325252u;  // letters that compress poorly, so that
  auto next = [&x] {                     // the compressed stacks write many chunks
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string line = std::to_string(i) + ":";
    while (line.size() < 99) line += static_cast<char>('a' + next() % 26);
    line += '.';
    items.push_back(line);
    if (i % 700 == 350) items.push_back(std::string(9000 + i, static_cast<char>('A' + i % 26)));
    if (i % 1100 == 1000) items.emplace_back();
  }
  return items;
}

std::string concat(const std::vector<std::string>& items, const std::string& after = "",
                   const std::string& between = "") {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += between;
    out += items[i] + after;
  }
  return out;
}

std::string inflateAll(const std::string& compressed, int windowBits) {
  const CodecTesting::Inflated r = CodecTesting::zlibInflate(compressed, windowBits);
  if (!r.complete) return "<not one whole compressed stream>";
  return r.bytes;
}

// The other formats are decoded by the library's own decompressor (checked
// against each format's tool in tests/Compression): a stream that does not
// decode whole shows as a marker that matches no input.
std::string decodeAll(Pellam::CompressionFormat format, const std::string& compressed) {
  auto in = Pellam::Compression::decompressor(
      format, Pellam::List::fromList<ByteString>({ByteString(compressed)}));
  std::string out;
  try {
    while (std::optional<ByteString> c = in._read()) out.append(c->view());
  } catch (const Pellam::CompressionException& e) {
    return std::string("<not one whole compressed stream: ") + e.what() + ">";
  }
  return out;
}

// A stack built over a failing sink, as its writer sees it.
struct Rig {
  std::function<void(const std::string&)> write;  // one input item
  std::function<void()> end;
  std::function<std::string()> sinkBytes;  // everything the sink was offered
  std::function<int()> sinkEnds;
  std::function<int()> sinkWrites;
};

// 1 when the sink saw end of stream and no value after it, as a sink that
// ignores every write after its end (like every stream of the library)
// sees it: a layer whose write of the end threw offers the end again, so
// that a layer below that took it can complete it.
template <class T>
int endsSeen(const std::vector<std::optional<T>>& accepted) {
  auto end = std::find(accepted.begin(), accepted.end(), std::nullopt);
  if (end == accepted.end()) return 0;
  return std::all_of(end, accepted.end(), [](const auto& v) { return !v; }) ? 1 : -1;
}

// A sink of byte chunks that copies each chunk (a reused buffer's view would
// change later) and records it, failing at the chosen writes.
struct ByteSink {
  FaultySink<ByteString> faulty;
  explicit ByteSink(const std::set<int>& failing) {
    faulty.takesFailedWrites();
    for (int n : failing) faulty.failOnWrite(n);
  }
  OutputStream<ByteString> stream() const {
    auto inner = faulty.stream();
    return OutputStream<ByteString>([inner](std::optional<ByteString> v) {
      inner._write(v ? std::optional<ByteString>(v->copy()) : std::nullopt);
    });
  }
  void describe(Rig& rig) const {
    auto f = faulty;
    rig.sinkBytes = [f] { return PellamTest::acceptedBytes(f); };
    rig.sinkEnds = [f] { return endsSeen(f.accepted()); };
    rig.sinkWrites = [f] { return f.writes(); };
  }
};

// A sink of builders (the consumer of the compressing builder streams),
// recording each builder rendered.
struct BuilderSink {
  FaultySink<Builder> faulty;
  explicit BuilderSink(const std::set<int>& failing) {
    faulty.takesFailedWrites();
    for (int n : failing) faulty.failOnWrite(n);
  }
  void describe(Rig& rig) const {
    auto f = faulty;
    rig.sinkBytes = [f] {
      std::string out;
      for (const auto& b : f.accepted()) {
        if (b) out.append(b->toByteString().view());
      }
      return out;
    };
    rig.sinkEnds = [f] { return endsSeen(f.accepted()); };
    rig.sinkWrites = [f] { return f.writes(); };
  }
};

Builder asBuilder(const std::string& item) {
  return item.empty() ? Builder::flush() : Builder::byteString(ByteString(item));
}

Rig builderRig(OutputStream<Builder> top) {
  Rig rig;
  rig.write = [top](const std::string& item) { top._write(asBuilder(item)); };
  rig.end = [top] { top._write(std::nullopt); };
  return rig;
}

template <class MakeTop>
Rig overBytes(const std::set<int>& failing, MakeTop makeTop) {
  ByteSink sink(failing);
  Rig rig = makeTop(sink.stream());
  sink.describe(rig);
  return rig;
}

Rig chunkRig(OutputStream<ByteString> top) {
  Rig rig;
  rig.write = [top](const std::string& item) { top._write(ByteString(item)); };
  rig.end = [top] { top._write(std::nullopt); };
  return rig;
}

// An ostream over an OutputStreamBuf: the ostream swallows the failure and
// sets badbit; the writer clears it and carries on.
Rig ostreamRig(std::shared_ptr<std::ostream> os, std::function<void()> finish) {
  Rig rig;
  rig.write = [os](const std::string& item) {
    if (item.empty()) {
      *os << std::flush;
    } else {
      os->write(item.data(), static_cast<std::streamsize>(item.size()));
    }
    if (os->bad()) {
      os->clear();
      throw InjectedFault();
    }
  };
  rig.end = std::move(finish);
  return rig;
}

// A stack over a handle over the sink (outputStreamToHandle), buffered as
// `mode`. The writer's end also closes the handle, which writes out what is
// pending and writes end of stream to the sink (the handle's stream takes a
// failed end as done, so only the close sends what that failure left).
template <class MakeTop>
Rig overHandle(const std::set<int>& failing, Pellam::BufferMode mode, MakeTop makeTop) {
  return overBytes(failing, [&](OutputStream<ByteString> s) {
    Pellam::Handle h = Pellam::HandleStreams::outputStreamToHandle(std::move(s));
    h.setBuffering(mode);
    Rig rig = makeTop(Pellam::HandleStreams::handleToOutputStream(h));
    rig.end = [end = rig.end, h]() mutable {
      end();
      h.close();
    };
    return rig;
  });
}

Rig builderStreamRig(OutputStream<ByteString> s) {
  return builderRig(Pellam::BuilderStreams::builderStream(std::move(s)));
}

struct Row {
  const char* name;
  std::function<Rig(const std::set<int>&)> make;
  std::function<std::string(const std::string&)> decode;
  std::function<std::string(const std::vector<std::string>&)> expected;
  bool endReachesSink = true;
};

std::string same(const std::string& s) { return s; }
std::string plain(const std::vector<std::string>& items) { return concat(items); }

const Row rows[] = {
    {"builderStream",
     [](const std::set<int>& f) {
       return overBytes(f, [](OutputStream<ByteString> s) {
         return builderRig(Pellam::BuilderStreams::builderStream(std::move(s)));
       });
     },
     same, plain},
    {"builderStreamWith_fresh1000",
     [](const std::set<int>& f) {
       return overBytes(f, [](OutputStream<ByteString> s) {
         return builderRig(Pellam::BuilderStreams::builderStreamWith(
             Pellam::freshBufferStrategy(1000), std::move(s)));
       });
     },
     same, plain},
    {"unsafeBuilderStream_4096",
     [](const std::set<int>& f) {
       return overBytes(f, [](OutputStream<ByteString> s) {
         return builderRig(Pellam::BuilderStreams::unsafeBuilderStream(
             [] { return Pellam::BuilderBuffer::allocate(4096); }, std::move(s)));
       });
     },
     same, plain},
    {"compressBuilder",
     [](const std::set<int>& f) {
       BuilderSink sink(f);
       Rig rig = builderRig(Pellam::Zlib::compressBuilder(1, sink.faulty.stream()));
       sink.describe(rig);
       return rig;
     },
     [](const std::string& s) { return inflateAll(s, Pellam::compressBits); }, plain},
    {"gzipBuilder",
     [](const std::set<int>& f) {
       BuilderSink sink(f);
       Rig rig = builderRig(Pellam::Zlib::gzipBuilder(1, sink.faulty.stream()));
       sink.describe(rig);
       return rig;
     },
     [](const std::string& s) { return inflateAll(s, Pellam::gzipBits); }, plain},
    {"gzipBuilder_over_builderStream",
     [](const std::set<int>& f) {
       return overBytes(f, [](OutputStream<ByteString> s) {
         return builderRig(
             Pellam::Zlib::gzipBuilder(1, Pellam::BuilderStreams::builderStream(std::move(s))));
       });
     },
     [](const std::string& s) { return inflateAll(s, Pellam::gzipBits); }, plain},
    {"gzip_chunks",
     [](const std::set<int>& f) {
       return overBytes(f, [](OutputStream<ByteString> s) {
         return chunkRig(Pellam::Zlib::gzip(1, std::move(s)));
       });
     },
     [](const std::string& s) { return inflateAll(s, Pellam::gzipBits); }, plain},
    {"zstd_chunks",
     [](const std::set<int>& f) {
       return overBytes(f, [](OutputStream<ByteString> s) {
         return chunkRig(
             Pellam::Compression::compressor(Pellam::CompressionFormat::Zstd, 1, std::move(s)));
       });
     },
     [](const std::string& s) { return decodeAll(Pellam::CompressionFormat::Zstd, s); }, plain},
    {"xz_chunks",
     [](const std::set<int>& f) {
       return overBytes(f, [](OutputStream<ByteString> s) {
         return chunkRig(
             Pellam::Compression::compressor(Pellam::CompressionFormat::Xz, 1, std::move(s)));
       });
     },
     [](const std::string& s) { return decodeAll(Pellam::CompressionFormat::Xz, s); }, plain},
    {"bzip2_chunks",
     [](const std::set<int>& f) {
       return overBytes(f, [](OutputStream<ByteString> s) {
         return chunkRig(
             Pellam::Compression::compressor(Pellam::CompressionFormat::Bzip2, 1, std::move(s)));
       });
     },
     [](const std::string& s) { return decodeAll(Pellam::CompressionFormat::Bzip2, s); }, plain},
    {"lz4_chunks",
     [](const std::set<int>& f) {
       return overBytes(f, [](OutputStream<ByteString> s) {
         return chunkRig(
             Pellam::Compression::compressor(Pellam::CompressionFormat::Lz4, 1, std::move(s)));
       });
     },
     [](const std::string& s) { return decodeAll(Pellam::CompressionFormat::Lz4, s); }, plain},
    {"unlines_over_zstd",
     [](const std::set<int>& f) {
       return overBytes(f, [](OutputStream<ByteString> s) {
         return chunkRig(Pellam::ByteStreams::unlines(
             Pellam::Compression::compressor(Pellam::CompressionFormat::Zstd, 1, std::move(s))));
       });
     },
     [](const std::string& s) { return decodeAll(Pellam::CompressionFormat::Zstd, s); },
     [](const std::vector<std::string>& items) { return concat(items, "\n"); }},
    {"builderStream_over_unbuffered_handle",
     [](const std::set<int>& f) {
       return overBytes(f, [](OutputStream<ByteString> s) {
         Pellam::Handle h = Pellam::HandleStreams::outputStreamToHandle(std::move(s));
         return builderRig(
             Pellam::BuilderStreams::builderStream(Pellam::HandleStreams::handleToOutputStream(h)));
       });
     },
     same, plain, false},
    {"builderStream_over_block_buffered_handle",
     [](const std::set<int>& f) {
       return overHandle(f, Pellam::BufferMode::block(4096), builderStreamRig);
     },
     same, plain},
    {"builderStream_over_small_block_handle",
     [](const std::set<int>& f) {
       return overHandle(f, Pellam::BufferMode::block(37), builderStreamRig);
     },
     same, plain},
    {"unlines_over_line_buffered_handle",
     [](const std::set<int>& f) {
       return overHandle(f, Pellam::BufferMode::line(), [](OutputStream<ByteString> s) {
         return chunkRig(Pellam::ByteStreams::unlines(std::move(s)));
       });
     },
     same, [](const std::vector<std::string>& items) { return concat(items, "\n"); }},
    {"chunks_over_block_buffered_handle",
     [](const std::set<int>& f) {
       return overHandle(f, Pellam::BufferMode::block(4096), chunkRig);
     },
     same, plain},
    {"gzip_over_block_buffered_handle",
     [](const std::set<int>& f) {
       return overHandle(f, Pellam::BufferMode::block(4096), [](OutputStream<ByteString> s) {
         return chunkRig(Pellam::Zlib::gzip(1, std::move(s)));
       });
     },
     [](const std::string& s) { return inflateAll(s, Pellam::gzipBits); }, plain},
    {"encodeUtf8",
     [](const std::set<int>& f) {
       return overBytes(f, [](OutputStream<ByteString> s) {
         auto top = Pellam::TextStreams::encodeUtf8(std::move(s));
         Rig rig;
         rig.write = [top](const std::string& item) {
           top._write(Pellam::Text(std::string_view(item)));
         };
         rig.end = [top] { top._write(std::nullopt); };
         return rig;
       });
     },
     same, plain},
    {"encodeUtf8_over_gzip",
     [](const std::set<int>& f) {
       return overBytes(f, [](OutputStream<ByteString> s) {
         auto top = Pellam::TextStreams::encodeUtf8(Pellam::Zlib::gzip(1, std::move(s)));
         Rig rig;
         rig.write = [top](const std::string& item) {
           top._write(Pellam::Text(std::string_view(item)));
         };
         rig.end = [top] { top._write(std::nullopt); };
         return rig;
       });
     },
     [](const std::string& s) { return inflateAll(s, Pellam::gzipBits); }, plain},
    {"OutputStreamWriter_over_gzip",
     [](const std::set<int>& f) {
       return overBytes(f, [](OutputStream<ByteString> s) {
         auto w = std::make_shared<Pellam::OutputStreamWriter>(Pellam::Zlib::gzip(1, std::move(s)));
         return ostreamRig(w, [w] { w->finish(); });
       });
     },
     [](const std::string& s) { return inflateAll(s, Pellam::gzipBits); }, plain},
    {"unlines",
     [](const std::set<int>& f) {
       return overBytes(f, [](OutputStream<ByteString> s) {
         return chunkRig(Pellam::ByteStreams::unlines(std::move(s)));
       });
     },
     same, [](const std::vector<std::string>& items) { return concat(items, "\n"); }},
    {"unwords",
     [](const std::set<int>& f) {
       return overBytes(f, [](OutputStream<ByteString> s) {
         return chunkRig(Pellam::ByteStreams::unwords(std::move(s)));
       });
     },
     same, [](const std::vector<std::string>& items) { return concat(items, "", " "); }},
    {"unlines_over_gzip",
     [](const std::set<int>& f) {
       return overBytes(f, [](OutputStream<ByteString> s) {
         return chunkRig(Pellam::ByteStreams::unlines(Pellam::Zlib::gzip(1, std::move(s))));
       });
     },
     [](const std::string& s) { return inflateAll(s, Pellam::gzipBits); },
     [](const std::vector<std::string>& items) { return concat(items, "\n"); }},
    {"OutputStreamWriter",
     [](const std::set<int>& f) {
       return overBytes(f, [](OutputStream<ByteString> s) {
         auto w = std::make_shared<Pellam::OutputStreamWriter>(std::move(s));
         return ostreamRig(w, [w] { w->finish(); });
       });
     },
     same, plain},
    {"ostream_over_OutputStreamBuf_100",
     [](const std::set<int>& f) {
       return overBytes(f, [](OutputStream<ByteString> s) {
         auto buf = std::make_shared<Pellam::OutputStreamBuf>(std::move(s), 100);
         auto os = std::shared_ptr<std::ostream>(new std::ostream(buf.get()),
                                                 [buf](std::ostream* p) { delete p; });
         return ostreamRig(os, [buf] { buf->finish(); });
       });
     },
     same, plain},
};

struct Outcome {
  std::string decoded;
  int faults = 0;
  int sinkEnds = 0;
  int sinkWrites = 0;
};

Outcome run(const Row& row, const std::vector<std::string>& items, const std::set<int>& failing) {
  Rig rig = row.make(failing);
  Outcome o;
  for (const std::string& item : items) {
    try {
      rig.write(item);
    } catch (const InjectedFault&) {
      ++o.faults;
    }
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    try {
      rig.end();
      break;
    } catch (const InjectedFault&) {
      ++o.faults;  // the end failed: end again
    }
  }
  o.decoded = row.decode(rig.sinkBytes());
  o.sinkEnds = rig.sinkEnds();
  o.sinkWrites = rig.sinkWrites();
  return o;
}

void checkStack(const Row& row) {
  const std::vector<std::string> items = inputItems();
  const std::string expected = row.expected(items);
  const Outcome clean = run(row, items, {});
  ASSERT_EQ(clean.faults, 0);
  ASSERT_EQ(clean.decoded, expected) << "without failures";
  const int w = clean.sinkWrites;
  ASSERT_GE(w, 4) << "too few sink writes to fail in the middle";
  // Every write when there are few (the compressed stacks), else the first
  // two, the middle one and the last three (the end among them, where it
  // reaches the sink); and three in a row.
  std::vector<std::set<int>> plans;
  if (w <= 40) {
    for (int k = 1; k <= w; ++k) plans.push_back({k});
  } else {
    plans = {{1}, {2}, {w / 2}, {w - 2}, {w - 1}, {w}};
  }
  plans.push_back({w / 3, w / 3 + 1, w / 3 + 2});
  for (const auto& plan : plans) {
    const Outcome o = run(row, items, plan);
    const std::string where = "failing at sink write " + std::to_string(*plan.begin()) + " of " +
                              std::to_string(w) + (plan.size() > 1 ? " and the next ones" : "");
    EXPECT_GE(o.faults, 1) << where;
    EXPECT_EQ(o.decoded.size(), expected.size()) << where;
    EXPECT_TRUE(o.decoded == expected) << where << ": the sink's bytes differ from the input";
    if (row.endReachesSink) {
      EXPECT_EQ(o.sinkEnds, 1) << where;
    }
  }
}

class StackedSinkFailure : public ::testing::TestWithParam<Row> {};

TEST_P(StackedSinkFailure, EveryValueReachesTheSinkOnceInOrder) { checkStack(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Stacks, StackedSinkFailure, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
