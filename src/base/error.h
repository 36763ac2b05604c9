// Error values: a text plus the cause it wraps. Callers test the chain for
// sentinels (identity), for system error numbers, or for tagged kinds.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace pn {

// A value to look at: dropping one silently is a compile warning.
class [[nodiscard]] Error {
 public:
  // Kinds that some callers look for in a chain.
  enum Tag {
    kNone = 0,
    kRequest = 1,
    // The change took effect; what failed is a step after it (a record that could not be
    // written), which the program repairs later.
    kApplied = 2,
  };

  Error() = default;
  explicit Error(std::string text, Error cause = {}, int sys_errno = 0, int tag = kNone);

  // "prefix: cause".
  static Error Wrap(std::string_view prefix, const Error& cause);
  // A system error "op path: message" that records errno, like a failed open.
  static Error Sys(std::string_view op, std::string_view path, int err);
  // A bare system error whose text is just the message for errno.
  static Error Errno(int err);

  explicit operator bool() const { return n_ != nullptr; }
  bool ok() const { return n_ == nullptr; }
  const std::string& text() const;
  // The text with each file path of the chain cut to its last element, for narrow places
  // such as a one-line toast: the cause stays readable.
  std::string Brief() const;
  Error cause() const;
  int sys_errno() const { return n_ ? n_->err : 0; }
  int tag() const { return n_ ? n_->tag : 0; }

  // True when this error or any error it wraps is the very same value as target.
  bool Is(const Error& target) const;
  // The first error in the chain with the given tag, or an empty error.
  Error FindTag(int tag) const;
  // The first errno recorded anywhere in the chain, or 0.
  int FindErrno() const;

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    int err = 0;
    int tag = 0;
    std::string path;  // the file a system error is about
  };
  explicit Error(std::shared_ptr<const Node> n) : n_(std::move(n)) {}
  std::shared_ptr<const Node> n_;
};

// The lower-case message for an errno value ("no such file or directory").
std::string ErrnoText(int err);

// True when the chain records ENOENT.
bool IsNotExist(const Error& e);

// A value or the error that kept it from being made; never dropped unlooked at.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& e) : std::expected<T, Error>(e) {}
  Result(std::expected<T, Error>&& e) : std::expected<T, Error>(std::move(e)) {}
};

inline std::unexpected<Error> Fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}

}  // namespace pn
