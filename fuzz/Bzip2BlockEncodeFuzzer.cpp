// The library's bzip2 block encoder, round trip: the input (or the input
// repeated, so that periodic blocks and blocks that end as they begin come
// up) is coded as one block, put in a stream of its own, and must decode in
// libbz2 to exactly the input with the CRC the block carries.
// Settings byte: how many times the input is repeated (1..16), and with bit
// 4 set a copy of the first quarter goes at the end too.
#include "FuzzInput.hpp"

#include <bzlib.h>

#include "../src/Compression/Bzip2Bits.hpp"
#include "../src/Compression/Bzip2BlockEncoder.hpp"

namespace D = Pellam::Compression::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> settings = PellamFuzz::takeSettings(data, size, 1);
  if (size == 0) return 0;
  std::string input;
  const std::string piece(reinterpret_cast<const char*>(data), size);
  for (int i = 0; i <= (settings[0] & 15); ++i) input += piece;
  if ((settings[0] & 16) != 0) input += piece.substr(0, piece.size() / 4);
  // Level 1 takes 100000 bytes once run-length coded; a byte at most 1.25.
  if (input.size() > 79000) input.resize(79000);

  const D::Bzip2Block b =
      D::bzip2EncodeBlock(input.data(), static_cast<std::int64_t>(input.size()), 1);
  D::BitWriter w;
  for (char c : std::string("BZh1")) w.put(static_cast<unsigned char>(c), 8);
  w.append(reinterpret_cast<const unsigned char*>(b.stream.data()), b.from, b.to);
  w.put(D::kBzip2EndMagic >> 24, 24);
  w.put(D::kBzip2EndMagic & 0xffffff, 24);
  w.put(b.crc, 32);
  w.padToByte();
  std::string z = w.bytes();

  std::string out(input.size() + 1, '\0');
  auto outLen = static_cast<unsigned>(out.size());
  const int rc = BZ2_bzBuffToBuffDecompress(out.data(), &outLen, z.data(),
                                            static_cast<unsigned>(z.size()), 0, 0);
  PellamFuzz::fuzzCheck(rc == BZ_OK, "libbz2 does not take the block", std::to_string(rc));
  out.resize(outLen);
  PellamFuzz::fuzzCheck(out == input, "the block decodes to other bytes");
  return 0;
}
