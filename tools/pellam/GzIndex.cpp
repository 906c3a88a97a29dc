// pellam gzindex [--spacing N] FILE INDEX: write an index of the gzip FILE
// to INDEX. pellam gzindex --from N FILE INDEX: the decompressed bytes of
// FILE from offset N on, read through INDEX.
#include "Tool.hpp"

namespace PellamTool {

namespace {

// Reads through the index from `from` to standard output; 0, or 1 with the
// problem reported.
int readFromIndex(Tool& tool, const std::string& file, const std::string& indexFile,
                  std::int64_t from) {
  std::optional<Pellam::Zlib::GzipIndex> index;
  try {
    Pellam::Handle h = Pellam::Handle::openFile(indexFile, Pellam::IOMode::Read);
    index = Pellam::Zlib::GzipIndex::load(Pellam::HandleStreams::handleToInputStream(h));
    h.close();
  } catch (const OutputError&) {
    throw;
  } catch (const std::exception& e) {
    tool.reportInputError(indexFile, describe(e));
    return 1;
  }
  try {
    Pellam::Handle h = Pellam::Handle::openFile(file, Pellam::IOMode::Read);
    if (h.fileSize() != index->compressedSize()) {
      tool.reportInputError(file, "not the file the index was built for (its size differs)");
      return 1;
    }
    auto openAt = [h](std::int64_t k) mutable {
      h.seek(k);
      return Pellam::HandleStreams::handleToInputStream(h);
    };
    Pellam::connect(Pellam::Zlib::readGzipFrom(*index, openAt, from),
                    Pellam::ignoreEof(tool.out()));
    h.close();
  } catch (const OutputError&) {
    throw;
  } catch (const std::exception& e) {
    tool.reportInputError(file, describe(e));
    return 1;
  }
  return 0;
}

int buildIndex(Tool& tool, const std::string& file, const std::string& indexFile,
               std::int64_t spacing) {
  std::optional<Pellam::Zlib::GzipIndex> index;
  try {
    Pellam::Handle h = Pellam::Handle::openFile(file, Pellam::IOMode::Read);
    index = Pellam::Zlib::GzipIndex::build(Pellam::HandleStreams::handleToInputStream(h), spacing);
    h.close();
  } catch (const std::exception& e) {
    tool.reportInputError(file, describe(e));
    return 1;
  }
  try {
    Pellam::Handle out = Pellam::Handle::openFile(indexFile, Pellam::IOMode::Write);
    index->save(Pellam::HandleStreams::handleToOutputStream(out));
    out.close();
  } catch (const std::exception& e) {
    tool.reportInputError(indexFile, describe(e));
    return 1;
  }
  return 0;
}

}  // namespace

Subcommand addGzindex(CLI::App& app) {
  CLI::App* sub = app.add_subcommand(
      "gzindex", "Index a gzip FILE into INDEX, or read FILE from an offset through INDEX");
  struct Options {
    std::string spacing;
    std::string from;
    std::string file;
    std::string index;
  };
  auto o = std::make_shared<Options>();
  auto* spacing = sub->add_option("--spacing", o->spacing,
                                  "Decompressed bytes between checkpoints (default 1M)");
  auto* from = sub->add_option("--from", o->from, "Write FILE's decompressed bytes from offset N");
  from->excludes(spacing);
  sub->add_option("FILE", o->file, "The gzip file")->required();
  sub->add_option("INDEX", o->index, "The index file")->required();
  sub->footer(
      "Without --from: decompresses FILE once and writes INDEX (a checkpoint about\n"
      "every --spacing bytes, each with the 32 KiB before it, compressed). With\n"
      "--from N: writes the decompressed bytes of FILE from offset N (counted from\n"
      "0) to the end, decoding from the last checkpoint before N. FILE must be the\n"
      "indexed file, unchanged: a different size is refused, and so are bytes that\n"
      "differ where the read starts.\n"
      "Exit status: 0 on success; 1 if FILE or INDEX could not be read or written,\n"
      "INDEX is damaged or not an index, FILE is not the indexed gzip file, or\n"
      "standard output failed; 2 for a wrong command line.\n");
  return {
      sub, [o](Tool& tool) {
        if (!o->from.empty()) {
          tool.allowInputAsOutput();  // FILE is read by offset, not as an input stream
          return readFromIndex(tool, o->file, o->index, parseCount(o->from, "gzindex", "bytes"));
        }
        std::int64_t n =
            o->spacing.empty() ? std::int64_t{1} << 20 : parseCount(o->spacing, "gzindex", "bytes");
        if (n < 1) throw UsageError("gzindex: invalid number of bytes: '" + o->spacing + "'");
        return buildIndex(tool, o->file, o->index, n);
      }};
}

}  // namespace PellamTool
