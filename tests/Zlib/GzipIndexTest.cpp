// Random access through a gzip index: every read from an offset equals the
// suffix of the whole decompression; saved indexes load back, damaged ones
// are refused; a gzip file changed after indexing is caught where it can be.
#include <pellam/Handle/Handle.hpp>
#include <pellam/Handle/HandleStreams.hpp>
#include <pellam/Zlib/GzipIndex.hpp>

#include "support/CodecTesting.hpp"

namespace {

using namespace CodecTesting;
using Pellam::Zlib::GzipCheckpoint;
using Pellam::Zlib::GzipIndex;
using Pellam::Zlib::GzipIndexException;
using Pellam::Zlib::readGzipFrom;
using Kind = Pellam::ZlibException::Kind;

// One gzip member of data at level, with the optional header fields when
// `fields` is set (extra field, name, comment, header CRC); blockEvery > 0
// ends a deflate block after every so many input bytes (blocks then end at
// any bit of a byte).
std::string member(const std::string& data, int level, bool fields = false,
                   std::size_t blockEvery = 0) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  gz_header h{};
  std::string extra = "AB\x04\x00wxyz";
  std::string name = "name.txt";
  std::string comment = "a comment";
  if (fields) {
    h.extra = reinterpret_cast<Bytef*>(extra.data());
    h.extra_len = static_cast<uInt>(extra.size());
    h.name = reinterpret_cast<Bytef*>(name.data());
    h.comment = reinterpret_cast<Bytef*>(comment.data());
    h.hcrc = 1;
    deflateSetHeader(&z, &h);
  }
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  if (blockEvery > 0) out.resize(out.size() + 64 * (data.size() / blockEvery + 1));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  std::size_t step = blockEvery > 0 ? blockEvery : data.size() + 1;
  for (std::size_t at = 0; at < data.size(); at += step) {
    std::size_t n = std::min(step, data.size() - at);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    z.avail_in = static_cast<uInt>(n);
    EXPECT_EQ(deflate(&z, blockEvery > 0 ? Z_BLOCK : Z_NO_FLUSH), Z_OK);
  }
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// openAt over bytes in memory, in chunks of `chunk`.
std::function<InputStream<ByteString>(std::int64_t)> opener(std::string file, std::size_t chunk) {
  auto shared = std::make_shared<const std::string>(std::move(file));
  return [shared, chunk](std::int64_t at) {
    if (at >= static_cast<std::int64_t>(shared->size())) return sourceOf({});
    return sourceOf(cut(shared->substr(static_cast<std::size_t>(at)), chunk));
  };
}

struct Input {
  std::string name;
  std::string gz;
  std::size_t chunk;  // the size of the chunks the file is read in
};

std::vector<Input> inputs() {
  std::string text = textData(300000, 3);
  std::string other = textData(90000, 5);
  return {
      {"stored", member(randomBytes(200000, 1), 0), 4093},
      {"zeros", member(std::string(3 << 20, '\0'), 9), 4093},
      {"text", member(text, 6), 4093},
      {"text-blocks", member(text, 6, false, 7777), 4093},
      {"text-bytewise", member(text.substr(0, 60000), 6), 1},
      {"multi", member(other, 6) + member(randomBytes(70000, 2), 1) + member(other, 9), 4093},
      {"multi-bytewise", member(other.substr(0, 20000), 6) + member(other.substr(0, 9000), 1), 1},
      {"fields", member(text, 6, true) + member(other, 6, true), 4093},
      {"empty-members",
       member("", 6) + member(other, 6) + member("", 6) + member("", 6) +
           member(other.substr(0, 100), 6) + member("", 6),
       4093},
      {"only-empty", member("", 6), 4093},
      {"nothing", "", 4093},
  };
}

std::vector<std::int64_t> offsetsFor(const GzipIndex& index) {
  std::int64_t size = index.decompressedSize();
  std::vector<std::int64_t> offsets = {0, size - 1, size, size + 1, size + 100000};
  for (const GzipCheckpoint& c : index.checkpoints()) {
    for (std::int64_t d : {-1, 0, 1}) offsets.push_back(c.decompressed + d);
  }
  std::erase_if(offsets, [](std::int64_t x) { return x < 0; });
  return offsets;
}

TEST(GzipIndexTest, EveryOffsetReadsTheSuffixOfTheWholeDecompression) {
  bool primed = false;  // some checkpoint starts inside a byte
  for (const Input& in : inputs()) {
    SCOPED_TRACE(in.name);
    std::string whole = decompressed(Format::Gzip, in.gz);
    GzipIndex index = GzipIndex::build(sourceOf(cut(in.gz, in.chunk)), 20000);
    EXPECT_EQ(index.decompressedSize(), static_cast<std::int64_t>(whole.size()));
    EXPECT_EQ(index.compressedSize(), static_cast<std::int64_t>(in.gz.size()));
    for (std::int64_t x : offsetsFor(index)) {
      SCOPED_TRACE(x);
      auto expected = x >= static_cast<std::int64_t>(whole.size())
                          ? std::string()
                          : whole.substr(static_cast<std::size_t>(x));
      EXPECT_EQ(drainBytes(readGzipFrom(index, opener(in.gz, in.chunk), x)), expected);
    }
    for (const GzipCheckpoint& c : index.checkpoints()) {
      primed = primed || c.bits != 0;
      // The bytes kept to recognise the file: the 8 from where a read seeks.
      std::size_t from = static_cast<std::size_t>(c.compressed - (c.bits ? 1 : 0));
      EXPECT_EQ(c.probe.view(), in.gz.substr(from, 8)) << c.decompressed;
    }
  }
  EXPECT_TRUE(primed);
}

TEST(GzipIndexTest, CheckpointsAreSpacedAndStartEveryMember) {
  std::string other = textData(200000, 5);
  std::string gz = member(other, 6) + member("", 6) + member(other, 1);
  GzipIndex index = GzipIndex::build(sourceOf(cut(gz, 5000)), 50000);
  const auto& cps = index.checkpoints();
  int members = 0;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    members += cps[i].memberStart;
    if (cps[i].memberStart) {
      EXPECT_EQ(gz.substr(static_cast<std::size_t>(cps[i].compressed), 2), "\x1f\x8b");
      EXPECT_EQ(cps[i].window.size(), 0);
    } else {
      EXPECT_EQ(cps[i].window.size(), 32768);
      EXPECT_EQ(cps[i].window.view(),
                decompressed(Format::Gzip, gz)
                    .substr(static_cast<std::size_t>(cps[i].decompressed - 32768), 32768));
      EXPECT_GE(cps[i].decompressed - cps[i - 1].decompressed, 50000);
    }
  }
  EXPECT_EQ(members, 3);
  EXPECT_GT(cps.size(), 3u);
}

ByteString saved(const GzipIndex& index, bool compressWindows = true) {
  auto rec = std::make_shared<Recording>();
  index.save(recorder(rec), compressWindows);
  EXPECT_EQ(rec->ends(), 1);
  return ByteString(rec->bytes());
}

TEST(GzipIndexTest, SaveAndLoadGiveTheSameIndex) {
  std::string text = textData(400000, 9);
  std::string gz = member(text, 6) + member(randomBytes(50000), 0);
  GzipIndex index = GzipIndex::build(sourceOf(cut(gz, 7000)), 30000);
  for (bool compressWindows : {true, false}) {
    SCOPED_TRACE(compressWindows);
    ByteString bytes = saved(index, compressWindows);
    GzipIndex back = GzipIndex::load(sourceOf(cut(bytes.toString(), 333)));
    EXPECT_EQ(back.spacing(), index.spacing());
    EXPECT_EQ(back.compressedSize(), index.compressedSize());
    EXPECT_EQ(back.decompressedSize(), index.decompressedSize());
    ASSERT_EQ(back.checkpoints().size(), index.checkpoints().size());
    for (std::size_t i = 0; i < index.checkpoints().size(); ++i) {
      const auto& a = index.checkpoints()[i];
      const auto& b = back.checkpoints()[i];
      EXPECT_EQ(std::tie(a.compressed, a.bits, a.memberStart, a.decompressed, a.memberDecompressed,
                         a.crc),
                std::tie(b.compressed, b.bits, b.memberStart, b.decompressed, b.memberDecompressed,
                         b.crc));
      EXPECT_EQ(a.probe, b.probe);
      EXPECT_EQ(a.window, b.window);
    }
    ASSERT_GE(index.checkpoints().size(), 3u);
    ASSERT_FALSE(index.checkpoints()[1].memberStart);
    std::int64_t x = index.checkpoints()[1].decompressed + 77;
    EXPECT_EQ(drainBytes(readGzipFrom(back, opener(gz, 4096), x)),
              (text + randomBytes(50000)).substr(static_cast<std::size_t>(x)));
  }
  // Text windows are worth compressing.
  GzipIndex textIndex =
      GzipIndex::build(sourceOf({ByteString(member(text, 6, false, 5000))}), 30000);
  ASSERT_GE(textIndex.checkpoints().size(), 5u);
  EXPECT_LT(saved(textIndex, true).size() * 2, saved(textIndex, false).size());
}

Kind loadFailure(const std::string& bytes) {
  try {
    GzipIndex::load(sourceOf(cut(bytes, 100)));
  } catch (const GzipIndexException& e) {
    return e.kind();
  }
  ADD_FAILURE() << "loaded";
  return Kind::Internal;
}

TEST(GzipIndexTest, DamagedOrForeignIndexDataIsRefused) {
  std::string other = textData(3000, 5);
  std::string gz = member(other, 6, false, 700) + member(other.substr(0, 300), 6);
  GzipIndex index = GzipIndex::build(sourceOf(cut(gz, 4093)), 500);
  ASSERT_GE(index.checkpoints().size(), 3u);
  for (bool compressWindows : {true, false}) {
    std::string good = saved(index, compressWindows).toString();
    for (std::size_t i = 0; i < good.size(); ++i) {
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ 0xff);
      Kind k = loadFailure(bad);
      if (i < 8) {
        EXPECT_EQ(k, Kind::UnknownFormat) << i;
      } else if (i < 16) {
        EXPECT_EQ(k, Kind::Unsupported) << i;  // version, flags
      } else if (i < 24) {
        EXPECT_TRUE(k == Kind::Truncated || k == Kind::TrailingData) << i;  // the length
      } else {
        EXPECT_EQ(k, Kind::CorruptData) << i;
      }
    }
    for (std::size_t n = 0; n < good.size(); ++n) {
      Kind k = loadFailure(good.substr(0, n));
      EXPECT_EQ(k, n == 0 ? Kind::UnknownFormat : Kind::Truncated) << n;
    }
    EXPECT_EQ(loadFailure(good + "x"), Kind::TrailingData);
  }
  EXPECT_EQ(loadFailure(gz), Kind::UnknownFormat);
  EXPECT_EQ(loadFailure("PGZIX index"), Kind::UnknownFormat);
}

TEST(GzipIndexTest, BrokenGzipInputFailsTheBuildAsGunzipFails) {
  std::string gz = member(textData(50000), 6);
  struct Case {
    std::string name;
    std::string file;
  };
  std::string flipped = gz;
  flipped[gz.size() / 2] = static_cast<char>(flipped[gz.size() / 2] ^ 0x55);
  std::vector<Case> cases = {
      {"cut", gz.substr(0, gz.size() - 5)},
      {"cut-in-header", gz.substr(0, 5)},
      {"trailing-junk", gz + "junk"},
      {"trailing-byte", gz + "\x1f"},
      {"cut-second-member", gz + gz.substr(0, 30)},
      {"not-gzip", "plain text, not gzip"},
      {"damaged", flipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gunzipped =
        drainCatching<Pellam::ZlibException>(Pellam::Zlib::gunzip(sourceOf(cut(c.file, 7))));
    ASSERT_TRUE(gunzipped.error.has_value());
    try {
      GzipIndex::build(sourceOf(cut(c.file, 7)), 1000);
      ADD_FAILURE() << "built";
    } catch (const Pellam::ZlibException& e) {
      EXPECT_EQ(e.kind(), *gunzipped.error) << e.what();
    }
  }
}

// A read through the index checks every trailer it passes, the one of the
// member it started in too.
TEST(GzipIndexTest, ReadsFromTheMiddleVerifyTheTrailersTheyReach) {
  std::string data = randomBytes(150000, 4);
  std::string first = member(data, 0);  // stored blocks: a changed byte changes only output
  std::string gz = first + member(data, 0);
  GzipIndex index = GzipIndex::build(sourceOf(cut(gz, 4093)), 40000);
  const GzipCheckpoint& mid = index.checkpoints()[2];
  ASSERT_FALSE(mid.memberStart);
  struct Case {
    std::string name;
    std::size_t at;  // the byte changed
    std::int64_t from;
  };
  std::vector<Case> cases = {
      {"data-before-the-checkpoint-read-from-the-start",
       static_cast<std::size_t>(mid.compressed) - 1000, 0},
      {"data-after-the-checkpoint", static_cast<std::size_t>(mid.compressed) + 20000,
       mid.decompressed + 10},
      {"crc-of-the-first-member", first.size() - 8, mid.decompressed},
      {"size-of-the-first-member", first.size() - 3, mid.decompressed},
      {"crc-of-the-second-member", gz.size() - 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string changed = gz;
    changed[c.at] = static_cast<char>(changed[c.at] ^ 1);
    auto r =
        drainCatching<Pellam::ZlibException>(readGzipFrom(index, opener(changed, 4093), c.from));
    EXPECT_EQ(r.error, Kind::CorruptData) << r.message;
  }
  // Unchanged, the same reads pass.
  for (std::int64_t from : {std::int64_t{0}, mid.decompressed, mid.decompressed + 10}) {
    EXPECT_FALSE(
        drainCatching<Pellam::ZlibException>(readGzipFrom(index, opener(gz, 4093), from)).error);
  }
}

TEST(GzipIndexTest, AFileChangedAfterIndexingIsCaughtWhereTheReadStarts) {
  std::string text = textData(300000, 8);
  std::string gz = member(text, 6, false, 10000);
  GzipIndex index = GzipIndex::build(sourceOf(cut(gz, 4093)), 50000);
  ASSERT_GE(index.checkpoints().size(), 4u);
  const GzipCheckpoint& cp = index.checkpoints()[3];
  auto expectRefused = [&](const InputStream<ByteString>& s) {
    try {
      drainBytes(s);
      ADD_FAILURE() << "read";
    } catch (const GzipIndexException& e) {
      EXPECT_EQ(e.kind(), Kind::CorruptData);
    }
  };
  // Another file of the same size: refused at the checkpoint's bytes.
  std::string other = gz;
  other[static_cast<std::size_t>(cp.compressed) + 2] = 'x';
  expectRefused(readGzipFrom(index, opener(other, 4093), cp.decompressed + 5));
  // Cut short before the checkpoint.
  expectRefused(readGzipFrom(index, opener(gz.substr(0, 1000), 4093), cp.decompressed + 5));

  // Grown: seen when the read reaches the indexed end.
  for (const std::string& more : {member("more", 6), std::string("junk"), member("", 6)}) {
    expectRefused(readGzipFrom(index, opener(gz + more, 4093), cp.decompressed + 5));
  }

  // Through a file handle.
  ScratchDirectory dir;
  writeFile(dir / "f.gz", gz);
  auto h = Pellam::Handle::openFile(dir / "f.gz", Pellam::IOMode::Read);
  auto openAt = [h](std::int64_t k) mutable {
    h.seek(k);
    return Pellam::HandleStreams::handleToInputStream(h);
  };
  EXPECT_EQ(drainBytes(readGzipFrom(index, openAt, cp.decompressed + 5)),
            text.substr(static_cast<std::size_t>(cp.decompressed + 5)));
  h.close();
}

TEST(GzipIndexTest, ANegativeOffsetOrSpacingIsRefused) {
  GzipIndex index = GzipIndex::build(sourceOf({ByteString(member("abc", 6))}));
  EXPECT_THROW(readGzipFrom(index, opener(member("abc", 6), 10), -1), std::invalid_argument);
  EXPECT_THROW(GzipIndex::build(sourceOf({}), 0), std::invalid_argument);
}

}  // namespace
