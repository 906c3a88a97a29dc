#!/usr/bin/env bash
# Writes the seed corpus of every fuzz target to fuzz/corpus/<target>: small
# real inputs (gzip members made by the gzip tool, multi-member files, zlib
# streams with flush points, UTF-8 stress cases, ...), each behind the bytes
# that choose its chunking (see FuzzInput.hpp) and its settings. Run it again
# after changing the input layout of a target; the files are committed.
set -euo pipefail
cd "$(dirname "$0")/corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

seed() { # seed <target> <name> <prefix as printf format> <file with the payload>
  mkdir -p "$1"
  { printf "$3"; cat "$4"; } >"$1/$2"
}
text() { printf '%b' "$1" >"$tmp/payload"; echo "$tmp/payload"; }

# Chunkings: one chunk; 1-byte chunks; cuts of 3, an empty chunk, 7.
one='\000'
bytes='\001\001'
mixed='\003\003\000\007'

# --- gzip members made by the gzip tool.
printf 'The quick brown fox jumps over the lazy dog.\n%.0s' {1..20} >"$tmp/fox.txt"
printf 'second member\n' >"$tmp/two.txt"
gzip -9 -c "$tmp/fox.txt" >"$tmp/fox.gz"          # with the file name in the header
gzip -1 -n -c "$tmp/two.txt" >"$tmp/two.gz"       # without
cat "$tmp/fox.gz" "$tmp/two.gz" >"$tmp/multi.gz"
: | gzip -c >"$tmp/empty.gz"
head -c 30 "$tmp/fox.gz" >"$tmp/truncated.gz"
{ cat "$tmp/two.gz"; printf 'trailing junk'; } >"$tmp/trailing.gz"
{ cat "$tmp/two.gz"; printf '\0\0\0\0'; } >"$tmp/zeros.gz"
python3 - "$tmp" <<'PY'
import sys, zlib
d = sys.argv[1]
data = open(f"{d}/fox.txt", "rb").read()
def deflate(wbits, level, parts, dictionary=None):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, zdict=dictionary) if dictionary else \
        zlib.compressobj(level, zlib.DEFLATED, wbits)
    out = b""
    for p in parts:
        out += c.compress(p) + c.flush(zlib.Z_SYNC_FLUSH)
    return out + c.flush()
open(f"{d}/small.z", "wb").write(zlib.compress(b"hello, hello, hello"))
open(f"{d}/fox.z", "wb").write(deflate(15, 6, [data[:300], data[300:]]))
open(f"{d}/stored.z", "wb").write(deflate(15, 0, [data[:200]]))
open(f"{d}/dict.z", "wb").write(deflate(15, 6, [b"fox fox"], dictionary=b"fox"))
bad = bytearray(zlib.compress(data[:100])); bad[-1] ^= 1
open(f"{d}/badcheck.z", "wb").write(bytes(bad))
open(f"{d}/trailing.z", "wb").write(zlib.compress(b"abc") + b"xyz")
open(f"{d}/flushed.gz", "wb").write(deflate(31, 6, [data[:100], b"", data[100:400]]))
bad = bytearray(open(f"{d}/two.gz", "rb").read()); bad[-6] ^= 0x40
open(f"{d}/badcrc.gz", "wb").write(bytes(bad))
PY
head -c 12 "$tmp/fox.z" >"$tmp/truncated.z"
: >"$tmp/nothing"

for f in small fox stored dict badcheck trailing truncated; do
  seed DecompressFuzzer "$f" "$one" "$tmp/$f.z"
done
seed DecompressFuzzer fox-bytes "$bytes" "$tmp/fox.z"
seed DecompressFuzzer fox-mixed "$mixed" "$tmp/fox.z"
seed DecompressFuzzer nothing "$one" "$tmp/nothing"
for f in fox multi empty truncated trailing zeros flushed badcrc; do
  seed GunzipFuzzer "$f" "$one" "$tmp/$f.gz"
done
seed GunzipFuzzer multi-bytes "$bytes" "$tmp/multi.gz"
seed GunzipFuzzer multi-mixed "$mixed" "$tmp/multi.gz"
seed GunzipFuzzer zlib-not-gzip "$one" "$tmp/small.z"

# --- The speculative inflater: settings (format | stretch size << 1, the
# thread count), then the chunking. Small blocks (memLevel 1) put many block
# starts in a few KiB.
python3 - "$tmp" <<'PY'
import sys, zlib, random
d = sys.argv[1]
words = [b"stream", b"chunk", b"deflate", b"window", b"the", b"of", b"\n", b"42"]
rng = random.Random(5)
text = b" ".join(rng.choice(words) for _ in range(1500))[:6000]
def deflate(wbits, level, data, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, 1, strategy)
    return c.compress(data) + c.flush()
open(f"{d}/split-text.gz", "wb").write(deflate(31, 6, text))
open(f"{d}/split-text.z", "wb").write(deflate(15, 9, text))
open(f"{d}/split-stored.gz", "wb").write(deflate(31, 0, bytes(rng.randrange(256) for _ in range(3000))))
open(f"{d}/split-fixed.gz", "wb").write(deflate(31, 6, text[:2000], zlib.Z_FIXED))
two = deflate(31, 6, text[:1500]) + deflate(31, 1, text[1500:3000])
open(f"{d}/split-two.gz", "wb").write(two)
open(f"{d}/split-cut.gz", "wb").write(deflate(31, 6, text)[:600])
bad = bytearray(deflate(31, 6, text)); bad[900] ^= 0x21
open(f"{d}/split-flipped.gz", "wb").write(bytes(bad))
PY
seed GunzipSpeculativeFuzzer text '\000\003\000' "$tmp/split-text.gz"
seed GunzipSpeculativeFuzzer text-tiny '\010\001\003\100\007\000\011' "$tmp/split-text.gz"
seed GunzipSpeculativeFuzzer zlib '\003\005\000' "$tmp/split-text.z"
seed GunzipSpeculativeFuzzer stored '\002\002\000' "$tmp/split-stored.gz"
seed GunzipSpeculativeFuzzer fixed '\004\000\000' "$tmp/split-fixed.gz"
seed GunzipSpeculativeFuzzer two-members '\000\004\002\377\001' "$tmp/split-two.gz"
seed GunzipSpeculativeFuzzer cut '\002\001\000' "$tmp/split-cut.gz"
seed GunzipSpeculativeFuzzer flipped '\004\006\000' "$tmp/split-flipped.gz"

# --- Round trips: settings (format, level), then the chunking; zero-size
# cuts are flush points.
head -c 600 "$tmp/fox.txt" >"$tmp/fox600"
seed CompressRoundTripFuzzer zlib-flushes '\000\006\004\100\000\020\000' "$tmp/fox600"
seed CompressRoundTripFuzzer gzip-flushes '\001\012\003\000\050\000' "$tmp/fox600"
seed CompressRoundTripFuzzer gzip-stored '\001\000\001\001' "$(text 'abc\x00\xff')"
seed CompressRoundTripFuzzer empty '\000\005\000' "$tmp/nothing"

# --- UTF-8 stress cases, whole and cut into 1, 2 and 3 byte pieces.
utf8_cases=(
  'ascii only\n'
  'caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe4\xb8\xad\xe6\x96\x87'
  'overlong \xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf \xc1\xbf'
  'surrogates \xed\xa0\x80 \xed\xbf\xbf \xed\x9f\xbf'
  'too large \xf4\x90\x80\x80 \xf5\x80 \xf8\x88\x80\x80\x80 \xff\xfe'
  'cut \xe2\x82 \xf0\x9f\x98 \xc3 and stray \x80\xbf\x80'
  'ends inside \xf0\x9f\x98'
  '\x80\x80\x80\x80'
  'a\xc3\xa9\xa9\xa9b'
  'max \xf4\x8f\xbf\xbf \xef\xbf\xbd \xef\xbb\xbf'
)
i=0
for c in "${utf8_cases[@]}"; do
  text "$c" >/dev/null
  seed Utf8Fuzzer "case$i" "$one" "$tmp/payload"
  seed Utf8Fuzzer "case$i-cut" '\003\001\002\003' "$tmp/payload"
  i=$((i + 1))
done

# --- Search: settings (pattern length - 1, fold), the pattern, the chunking.
seed SearchFuzzer ab '\001\000ab\002\003\003' "$(text 'xxabyyabab xa')"
seed SearchFuzzer abcd '\003\000abcd\003\005\002\001' "$(text 'xabcabcdq abcabcabcd')"
seed SearchFuzzer aa '\001\000aa\001\001' "$(text 'aaaaaaa')"
seed SearchFuzzer folded '\004\001\000\001\002\000\001\002\001\002' "$(text '\x00\x01\x02\x00\x01\x00\x01\x02\x00\x03\x04\x05\x00\x01\x02')"
seed SearchFuzzer crlf '\001\000\r\n\002\007\000' "$tmp/fox600"

# --- SearchAny: settings (pattern count - 1, fold | caseless << 1, each
# pattern's length - 1), the patterns, the chunking.
seed SearchAnyFuzzer nested '\002\000\003\001\000\000\000\000\000\000abcdbcb\002\003\001' "$(text 'xabcdabcebcb ab')"
seed SearchAnyFuzzer caseless '\001\002\002\002\000\000\000\000\000\000AbcXyZ\001\001' "$(text 'xaBCxyzXYZ abc')"
seed SearchAnyFuzzer folded '\003\001\003\001\000\004\000\000\000\000\000\001\002\000\001\002\000\001\002\001\002\000\001\002' "$(text '\x00\x01\x02\x00\x01\x00\x01\x02\x00\x03\x04\x05\x00\x01\x02')"

# --- Splitting: settings (delimiter index, line limit), the chunking.
seed SplitFuzzer lines '\001\050\003\005\000\011' "$(text 'a\nb\n\nccc\r\nlast')"
seed SplitFuzzer words '\000\010\002\003\001' "$(text '  a\tb\n \xa0c\x85d  ')"
seed SplitFuzzer long-line '\001\004\002\002\003' "$(text 'ok\nway too long line\nafter\n')"
seed SplitFuzzer commas '\006\077\001\004' "$(text 'x,,y,\nz,')"

# --- Parser: the chunking, then values.
seed ParserFuzzer values "$mixed" "$(text '12 abc [1, -2, [x, \"q s\"]] \"quoted\" +7\n')"
seed ParserFuzzer values-bytes "$bytes" "$(text '[[], [ ], [1,2 ,3]] word')"
seed ParserFuzzer unclosed "$mixed" "$(text '1 2 [3, 4')"
seed ParserFuzzer bad "$one" "$(text '1 2 ? 3')"
seed ParserFuzzer overflow "$one" "$(text '99999999999999999999 -9223372036854775808')"
seed ParserFuzzer counted "$mixed" "$(text '#3:abc #0: <a>1 #2:xy <b>c</b></a> #5:ab')"
seed ParserFuzzer element-unclosed "$bytes" "$(text '<item> 1 [2] <sub>x</sub> </itex>')"

# --- zstd, xz, bzip2 and lz4 frames made by their own tools: one frame,
# two frames, a frame with a flush point (ours: pellam's streams are not
# at hand here, so the tools' block sizes stand in), a truncated one, junk.
for t in zstd xz bzip2 lz4; do
  target="Un$(echo "${t:0:1}" | tr a-z A-Z)${t:1}Fuzzer"
  case $t in zstd) c="zstd -q -c" ;; lz4) c="lz4 -q -c" ;; *) c="$t -c" ;; esac
  $c "$tmp/fox.txt" >"$tmp/fox.$t"
  $c "$tmp/two.txt" >"$tmp/two.$t"
  cat "$tmp/fox.$t" "$tmp/two.$t" >"$tmp/multi.$t"
  : | $c >"$tmp/empty.$t"
  head -c 20 "$tmp/fox.$t" >"$tmp/truncated.$t"
  { cat "$tmp/two.$t"; printf 'junk'; } >"$tmp/junk.$t"
  for f in fox multi empty truncated junk; do seed "$target" "$f" "$one" "$tmp/$f.$t"; done
  seed "$target" multi-bytes "$bytes" "$tmp/multi.$t"
  seed "$target" multi-mixed "$mixed" "$tmp/multi.$t"
done
# lz4's legacy frames and skippable frames (shared with zstd) next to others.
lz4 -q -l -c "$tmp/fox.txt" >"$tmp/legacy.lz4"
printf 'P*M\030\004\0\0\0meta' >"$tmp/skippable"
cat "$tmp/legacy.lz4" "$tmp/two.lz4" "$tmp/skippable" "$tmp/legacy.lz4" >"$tmp/legacy-mixed.lz4"
seed UnLz4Fuzzer legacy "$one" "$tmp/legacy.lz4"
seed UnLz4Fuzzer legacy-mixed "$bytes" "$tmp/legacy-mixed.lz4"

# The parallel bzip2 decoder starts from the same seeds.
mkdir -p UnBzip2ParallelFuzzer
cp UnBzip2Fuzzer/* UnBzip2ParallelFuzzer/

# --- The bzip2 block encoder: its settings byte (repeats, a copied start at
# the end), then the bytes of the block.
seed Bzip2BlockEncodeFuzzer fox '\000' "$tmp/fox.txt"
seed Bzip2BlockEncodeFuzzer fox-twice-and-start '\021' "$tmp/fox.txt"
seed Bzip2BlockEncodeFuzzer period '\017' "$(text 'ab')"
seed Bzip2BlockEncodeFuzzer runs '\003' "$(text 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaabbbbbcccc')"

# --- Text forms (no chunking: the whole input is the text).
forms=('CompressionLevel 5' '(CompressionLevel (-1))' ' ((CompressionLevel 9)) '
       'CompressionLevel ( - 12 )' 'CompressionLevel 9223372036854775807'
       'CompressionLevel (-9223372036854775808)' 'CompressionLevel 9223372036854775808'
       '[CompressionLevel 1,CompressionLevel 2]')
i=0
for f in "${forms[@]}"; do
  mkdir -p TextFormsFuzzer
  printf '%s' "$f" >"TextFormsFuzzer/form$i"
  i=$((i + 1))
done
printf 'x"q\\\001\n\t\377' >TextFormsFuzzer/matchinfo
du -sh ./*
