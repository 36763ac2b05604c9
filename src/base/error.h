// Error values: a text plus the cause it wraps. Callers test the chain for
// sentinels (identity), for system error numbers, or for kinds.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace pn {

// What failed, told where the error arises: titles, hints and checks decide by it, never by an
// error's words. A system error of the card's own kind (no space, read-only, I/O) needs none set:
// its errno says it, except inside a failed request, whose errno is the socket's.
enum class ErrorKind : uint8_t {
  kNone,
  kNoServer,           // no server set, or an address that does not parse
  kNoRomFolder,        // no ROM folder set
  kBadSetting,         // a setting in playnook.json that is there but cannot be used
  kNameResolution,     // the server's name does not resolve
  kRefused,            // nothing listens at the server's address
  kUnreachable,        // no route to the server's network or host
  kTimedOut,           // the server or the network took too long
  kHeadersTimedOut,    // a request was sent and its answer did not begin in time
  kCertificate,        // the server's certificate does not verify
  kHttpStatus,         // an answer other than the one asked for; its cause is the status
  kTooLarge,           // more bytes than allowed
  kSignatureMismatch,  // a signature that verifies with none of the keys
  kCardFull,           // no space left on the card
  kCardReadOnly,       // the card, or the file, may not be written
  kCardIO,             // another failure of the card
};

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
  Error(ErrorKind kind, std::string text, Error cause = {}, int sys_errno = 0);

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
  // True when this error or any error it wraps is of the kind (set, or told by its errno).
  bool Has(ErrorKind kind) const;
  // The first error of the chain that has the kind set, or an empty error.
  Error FindKind(ErrorKind kind) const;

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    int err = 0;
    int tag = 0;
    std::string path;  // the file a system error is about
    ErrorKind kind = ErrorKind::kNone;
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
