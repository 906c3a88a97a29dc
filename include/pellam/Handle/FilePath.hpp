// FilePath: the path a file or directory is named by, as the library's calls
// take it (Handle::openFile, the File streams, a child's working directory).
//
// It holds the path as the platform spells it, a byte string (std::string on
// POSIX), and converts implicitly from what a caller has at hand: a string
// literal or const char*, a std::string, a std::string_view, a
// std::filesystem::path or a std::filesystem::directory_entry. The last two
// go through constrained templates that ask only for a native() (or a
// path().native()) spelled as a std::string, so that this header needs no
// <filesystem>: that header alone takes about as long to parse as the
// library's stream headers, and a caller with a path in hand has included it
// anyway. Nothing is checked or normalised: the bytes pass to the operating
// system as they are.
//
// Reading a FilePath back: string() and c_str() give the bytes; a caller who
// includes <filesystem> converts it to a std::filesystem::path as well
// (`std::filesystem::path p = *options._directory;`).
//
// A value type: copies are independent, and a const FilePath may be read
// from any number of threads at once.
#pragma once
#pragma GCC visibility push(default)

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Pellam {

namespace detail {

// A platform path type spelled as a std::string (std::filesystem::path on
// POSIX): it has a string_type and a native() of it, and is no string itself.
template <class P>
concept NativePathLike =
    !std::is_convertible_v<const P&, std::string_view> && requires(const P& p) {
  typename P::string_type;
  { p.native() } -> std::same_as<const std::string&>;
};

// A directory entry: something whose path() is a NativePathLike path.
template <class E>
concept PathEntryLike = !NativePathLike<E> && requires(const E& e) {
  e.path();
  requires NativePathLike<std::remove_cvref_t<decltype(e.path())>>;
};

}  // namespace detail

// The path of a file or directory as the library's calls take it: the
// platform's bytes, converted implicitly from a string, a string view, a
// std::filesystem::path or a directory entry (see the top of this file).
class FilePath {
 public:
  // The empty path (which no call can open).
  FilePath() = default;

  // The bytes of a NUL-terminated string.
  FilePath(const char* path) : native_(path) {}  // NOLINT(google-explicit-constructor)
  // A null pointer names no path: refused where it is written.
  FilePath(std::nullptr_t) = delete;

  // The bytes of `path`.
  FilePath(std::string path) : native_(std::move(path)) {}  // NOLINT(google-explicit-constructor)

  // The bytes of `path`.
  FilePath(std::string_view path) : native_(path) {}  // NOLINT(google-explicit-constructor)

  // The native bytes of a std::filesystem::path.
  template <class P>
  requires(!std::same_as<P, FilePath> && detail::NativePathLike<P>) FilePath(const P& path)
      : native_(path.native()) {}  // NOLINT(google-explicit-constructor)

  // The native bytes of a std::filesystem::directory_entry's path.
  template <class E>
  requires(!std::same_as<E, FilePath> && detail::PathEntryLike<E>) FilePath(const E& entry)
      : native_(entry.path().native()) {}  // NOLINT(google-explicit-constructor)

  // The path's bytes, as given.
  const std::string& string() const noexcept { return native_; }

  // The path's bytes, NUL-terminated, for a system call; valid while this
  // FilePath lives and is not assigned to.
  const char* c_str() const noexcept { return native_.c_str(); }

  // Whether the path has no bytes.
  bool empty() const noexcept { return native_.empty(); }

  // The same path as a std::filesystem::path, for a caller who includes
  // <filesystem>.
  template <class P>
  requires(!std::same_as<P, FilePath> && detail::NativePathLike<P> &&
           std::constructible_from<P, const std::string&>)
  operator P() const {  // NOLINT(google-explicit-constructor)
    return P(native_);
  }

 private:
  std::string native_;
};

}  // namespace Pellam

#pragma GCC visibility pop
