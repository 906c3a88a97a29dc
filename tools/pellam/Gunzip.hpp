// gunzip's side of the tool, shared with pellam decompress and pellam gzip.
#pragma once

#include <functional>
#include <pellam/pellam.hpp>
#include <string>
#include <vector>

namespace PellamTool {

// The first `n` bytes of `in` (fewer if it ends first), read and pushed back.
std::string firstBytes(const Pellam::InputStream<Pellam::ByteString>& in, std::size_t n);

// What gunzip concluded about its inputs so far.
struct GunzipVerdicts {
  bool warned = false;  // trailing garbage was ignored (status 2)
  bool failed = false;  // an input could not be decoded (status 1)
};

class Tool;

// Decompresses one input of pellam gunzip (gzip, or zlib with `zlib`) to
// standard output and judges it as gzip -d does (the library's gunzip with
// gzip's rules for the end of the input; an empty input, or one that does
// not begin as gzip data, in gzip's words): every message is reported
// against `name`, and `verdicts` records what the exit status must show.
// pellam decompress hands it every input that begins as gzip data, so that
// the two agree on a file. `threads`: as for Pellam::Zlib::gunzip.
void gunzipInput(Tool& tool, Pellam::InputStream<Pellam::ByteString> in, const std::string& name,
                 bool zlib, GunzipVerdicts& verdicts, int threads = 1);

// Compresses every input into one stream made by `start` (begun when the
// first input opens) and ends it after the last: for zlib, whose format is
// one stream with nothing after it. The exit status: 0, or 1 if an input
// could not be read.
int compressAsOneStream(Tool& tool, const std::vector<std::string>& files,
                        const std::function<Pellam::OutputStream<Pellam::ByteString>()>& start);

}  // namespace PellamTool
