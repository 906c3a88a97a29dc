// The reference the decompression targets are checked against: the whole
// input inflated in one call sequence straight through zlib, with the rules
// the decompressor documents for what is an error:
//   - input that ends inside a stream (or gzip member) is Truncated;
//   - in the zlib format, any byte after the end of the stream is TrailingData;
//   - in the gzip format, a complete member may be followed by further
//     members; bytes after a member that do not begin with the gzip magic
//     (1F 8B; fewer than two bytes included) are TrailingData, bytes that
//     do are a member, broken (CorruptData) or cut (Truncated) as any;
//   - an input that is empty from the start is an empty stream.
// Output stops at `cap` bytes, so a decompression bomb cannot stall a run.
// readCapped reads a decompressing stream the same way, to the same cap.
#pragma once

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/Stream.hpp>
#include <pellam/Zlib/ZlibException.hpp>

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace PellamFuzz {

struct InflateOutcome {
  std::string output;                                // everything decoded (up to the cap)
  std::optional<Pellam::ZlibException::Kind> error;  // absent: the input is good
  bool capped = false;                               // the output reached the cap
};

inline InflateOutcome referenceInflate(int windowBits, std::string_view input, std::size_t cap) {
  using Kind = Pellam::ZlibException::Kind;
  InflateOutcome outcome;
  if (input.empty()) return outcome;
  const bool gzip = windowBits > 15;
  z_stream z{};
  if (inflateInit2(&z, windowBits) != Z_OK) {
    outcome.error = Kind::Internal;
    return outcome;
  }
  gz_header header{};
  if (gzip) inflateGetHeader(&z, &header);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  std::int64_t members = 0;
  bool nextIsMember = false;  // the bytes after the last member begin with the magic
  char buffer[16384];
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    const int rc = inflate(&z, Z_NO_FLUSH);
    outcome.output.append(buffer, sizeof buffer - z.avail_out);
    if (outcome.output.size() >= cap) {
      outcome.output.resize(cap);
      outcome.capped = true;
      break;
    }
    if (rc == Z_STREAM_END) {
      ++members;
      if (z.avail_in == 0) break;
      if (!gzip) {
        outcome.error = Kind::TrailingData;
        break;
      }
      nextIsMember = z.avail_in >= 2 && z.next_in[0] == 0x1f && z.next_in[1] == 0x8b;
      inflateReset(&z);
      header = gz_header{};
      inflateGetHeader(&z, &header);
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR) {
      if (z.avail_out != 0) {
        // All input used, more wanted: the input ended inside a stream.
        const bool afterMember = gzip && members > 0 && header.done != 1 && !nextIsMember;
        outcome.error = afterMember ? Kind::TrailingData : Kind::Truncated;
        break;
      }
      continue;
    }
    if (rc == Z_NEED_DICT) {
      outcome.error = Kind::NeedsDictionary;
    } else if (rc == Z_DATA_ERROR) {
      outcome.error = gzip && members > 0 && header.done != 1 && !nextIsMember ? Kind::TrailingData
                                                                               : Kind::CorruptData;
    } else if (rc == Z_MEM_ERROR) {
      outcome.error = Kind::OutOfMemory;
    } else {
      outcome.error = Kind::Internal;
    }
    break;
  }
  inflateEnd(&z);
  return outcome;
}

inline const char* kindName(std::optional<Pellam::ZlibException::Kind> k) {
  return k ? Pellam::kindName(*k) : "none";
}

// A decompressing stream read to its end, to an error or to the cap.
struct DecodeRun {
  std::string output;                                // everything read (up to the cap)
  std::optional<Pellam::ZlibException::Kind> error;  // absent: no ZlibException
  bool capped = false;                               // the output reached the cap
  bool ended = false;                                // a read gave the end of stream
};

inline DecodeRun readCapped(const Pellam::InputStream<Pellam::ByteString>& stream,
                            std::size_t cap) {
  DecodeRun run;
  try {
    while (run.output.size() < cap) {
      std::optional<Pellam::ByteString> chunk = stream._read();
      if (!chunk) {
        run.ended = true;
        break;
      }
      run.output.append(chunk->view());
    }
  } catch (const Pellam::ZlibException& e) {
    run.error = e.kind();
  }
  if (run.output.size() >= cap) {
    run.output.resize(cap);
    run.capped = true;
  }
  return run;
}

// "N bytes, error K (capped)", for a report.
inline std::string describeRun(std::size_t bytes, std::optional<Pellam::ZlibException::Kind> error,
                               bool capped) {
  return std::to_string(bytes) + " bytes, error " + kindName(error) + (capped ? " (capped)" : "");
}

}  // namespace PellamFuzz
