/*
 * Exercises the bridges between standard iostreams and the library's byte streams in both
 * directions, then the iterator over an input stream. Readers pull from a source that is either a
 * standard stream or a list; writers push into a standard stream, a list sink or a callback. Most
 * checks join the chunks first, so only the bytes and their order matter, not where chunks are
 * cut. On the output side std::nullopt or finish() ends the stream, while an empty chunk asks for
 * a flush. Readers and buffers that hold bytes back are closed or destroyed before the other end
 * is examined.
 */
#include "support/Draining.hpp"

#include <pellam/IOStream.hpp>
#include <pellam/List.hpp>

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <optional>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Pellam::ByteString;
namespace Internal = Pellam::Internal;
namespace List = Pellam::List;

using PellamTest::joinBytes;

TEST(IstreamToInputStream, ReadsEveryByteInBoundedChunks) {
  std::string text(100000, 'x');
  // The letters repeat every 26 bytes and 4096 % 26 is 14, so neighbouring full chunks start on
  // different letters and swapping two of them would change the joined text.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  std::istringstream in(text);
  auto chunks = List::toList(Pellam::IOStream::istreamToInputStream(in, 4096));
  EXPECT_EQ(joinBytes(chunks), text);
  for (const ByteString& c : chunks) EXPECT_LE(c.size(), 4096);
}

// A file that did not open is an error, not an empty input; an istream
// that failed only at its end (an extraction ran into it) is at its end.
TEST(IstreamToInputStream, AFailedIstreamThrowsUnlessItIsAtItsEnd) {
  std::ifstream missing("/nonexistent/pellam-test");
  // Wrapping the failed stream must not throw by itself; the error belongs to the first read.
  auto s = Pellam::IOStream::istreamToInputStream(missing);
  EXPECT_THROW(Internal::read(s), std::ios_base::failure);
  std::istringstream numbers("12");
  int n = 0;
  numbers >> n >> n;  // the second extraction meets the end: eofbit and failbit
  ASSERT_TRUE(numbers.fail() && numbers.eof());
  EXPECT_EQ(Internal::read(Pellam::IOStream::istreamToInputStream(numbers)), std::nullopt);
}

TEST(OstreamToOutputStream, WritesChunksAndFlushesOnEmptyChunk) {
  std::stringstream out;
  auto sink = Pellam::IOStream::ostreamToOutputStream(out);
  Internal::write(ByteString("ab"), sink);
  // A flush request is not the end: the "c" written after it must still arrive.
  Internal::write(ByteString(), sink);
  Internal::write(ByteString("c"), sink);
  Internal::write(std::nullopt, sink);
  EXPECT_EQ(out.str(), "abc");
}

TEST(OstreamToOutputStream, BadStreamThrows) {
  std::stringstream out;
  out.setstate(std::ios_base::badbit);
  auto sink = Pellam::IOStream::ostreamToOutputStream(out);
  EXPECT_THROW(Internal::write(ByteString("x"), sink), std::ios_base::failure);
}

TEST(InputStreamReader, ReadsAcrossChunksAndGivesBackWhatItDidNotTake) {
  // The cuts fall inside both lines, and the empty chunk in the middle must make the reader fetch
  // again rather than report the end of input.
  auto source = List::fromList<ByteString>({"first li", "", "ne\nsecond", " line\nrest"});
  std::string a, b;
  {
    // The reader may hold unread bytes for as long as it lives, so it is destroyed before the
    // source is drained.
    Pellam::InputStreamReader reader(source);
    std::getline(reader, a);
    std::getline(reader, b);
  }
  EXPECT_EQ(a, "first line");
  EXPECT_EQ(b, "second line");
  // The unread tail of the last chunk went back into the source.
  EXPECT_EQ(joinBytes(List::toList(source)), "rest");
}

TEST(OutputStreamWriter, GathersBytesAndEndsTheStreamOnFinish) {
  // take() hands over what has arrived since the previous call, which is why the second call below
  // sees just "tail".
  auto [sink, take] = List::listOutputStream<ByteString>();
  std::vector<ByteString> written;
  {
    Pellam::OutputStreamWriter writer(sink);
    writer << "n=" << 42 << '\n';
    // With "n=42\n" this makes 70005 bytes. At 32752 bytes per chunk that needs at least three
    // chunks, so the size limit is really put to the test.
    std::string big(70000, 'z');
    writer << big;
    writer.flush();
    written = take();
    writer << "tail";
    writer.finish();
    // Output after finish() vanishes without an exception, and the writer's destructor must not
    // send it either.
    writer << "dropped";
  }
  std::vector<ByteString> after = take();
  EXPECT_EQ(joinBytes(written), "n=42\n" + std::string(70000, 'z'));
  EXPECT_TRUE(written.back().empty()) << "flush ends with the flush request";
  for (const ByteString& c : written) EXPECT_LE(c.size(), 32752);
  EXPECT_EQ(joinBytes(after), "tail");
}

// A buffer of 2 GiB or more: one write larger than INT_MAX bytes moves the
// put position by its whole length (pbump takes an int). The source is
// untouched anonymous memory, so only the buffer's pages are made.
TEST(OutputStreamBuf, ABufferOfMoreThanTwoGibibytesTakesOneWriteWhole) {
  // This is 2147487744, which is 4097 more than INT_MAX.
  constexpr std::int64_t n = (std::int64_t{1} << 31) + 4096;
  void* source = ::mmap(nullptr, static_cast<std::size_t>(n), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(source, MAP_FAILED);
  auto* bytes = static_cast<char*>(source);
  // Marks at both ends show a shifted or shortened copy; the bytes between them stay zero and
  // untouched.
  bytes[0] = 'a';
  bytes[n - 1] = 'z';
  std::vector<std::int64_t> sizes;
  char first = 0;
  char last = 0;
  {
    Pellam::OutputStreamBuf buf(Pellam::OutputStream<ByteString>([&](std::optional<ByteString> c) {
                                  // The end marker and flush requests carry no data, so sizes
                                  // lists data chunks alone.
                                  if (!c || c->empty()) return;
                                  if (sizes.empty()) first = c->data()[0];
                                  last = c->data()[c->size() - 1];
                                  sizes.push_back(c->size());
                                }),
                                n);
    EXPECT_EQ(buf.sputn(bytes, n), n);
    // finish() pushes out the buffered bytes, so the callback has run before sizes is compared.
    buf.finish();
  }
  ::munmap(source, static_cast<std::size_t>(n));
  // The braces make a list of one element: a single chunk of n bytes, not a vector of n elements.
  EXPECT_EQ(sizes, std::vector<std::int64_t>{n});
  EXPECT_EQ(first, 'a');
  EXPECT_EQ(last, 'z');
}

TEST(OutputStreamBuf, OutputAfterFinishIsRefused) {
  auto [sink, take] = List::listOutputStream<ByteString>();
  Pellam::OutputStreamWriter writer(sink);
  writer << "kept";
  writer.finish();
  // The refused 'x' sets badbit, and a stream in that state does not attempt "more". The refusal
  // shows in the stream state, not as an exception.
  writer << 'x' << "more";
  EXPECT_TRUE(writer.bad());
  EXPECT_EQ(joinBytes(take()), "kept");
}

TEST(InputStreamIterator, WorksWithStandardAlgorithms) {
  auto s = List::fromList<int>({3, 1, 4, 1, 5});
  std::vector<int> evens;
  std::copy_if(s.begin(), s.end(), std::back_inserter(evens), [](int x) { return x % 2 == 0; });
  EXPECT_EQ(evens, std::vector<int>{4});
  // Walking a stream consumes it, so each algorithm gets a new one.
  auto t = List::fromList<int>({3, 1, 4});
  EXPECT_EQ(std::distance(t.begin(), t.end()), 3);
  auto u = List::fromList<int>({2, 7, 1});
  // max_element keeps a copy of the iterator at the best element while another moves on. That copy
  // must still give 7 after the stream has gone past it to 1.
  EXPECT_EQ(*std::max_element(u.begin(), u.end()), 7);
}

}  // namespace
