/*
 * Represents an error as a shared, immutable chain of nodes, from the outermost text down to its
 * causes; an Error without a node means success. Wrap repeats the cause's text in its own, so
 * text() is complete without a walk, while the searches by identity, tag, errno or kind follow the
 * chain from the outside in.
 */
#include "base/error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace pn {

namespace {
const std::string kEmpty;
}

Error::Error(std::string text, Error cause, int sys_errno, int tag)
    : n_(std::make_shared<const Node>(Node{std::move(text), std::move(cause.n_), sys_errno, tag})) {
}

Error::Error(ErrorKind kind, std::string text, Error cause, int sys_errno)
    : n_(std::make_shared<const Node>(
          Node{std::move(text), std::move(cause.n_), sys_errno, kNone, std::string(), kind})) {}

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  std::string t(prefix);
  t += ": ";
  t += cause.text();
  return Error(std::move(t), cause);
}

std::string ErrnoText(int err) {
  char buf[256];
  // This form of strerror_r returns the text, which need not be in buf, so the result is what
  // counts.
  std::string s = strerror_r(err, buf, sizeof buf);
  // Lowers the first letter to fit after a prefix, as in "no space left on device", but leaves a
  // word starting with two capitals alone.
  if (!s.empty() && std::isupper(static_cast<unsigned char>(s[0])) &&
      !(s.size() > 1 && std::isupper(static_cast<unsigned char>(s[1])))) {
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  }
  return s;
}

Error Error::Sys(std::string_view op, std::string_view path, int err) {
  std::string t(op);
  if (!path.empty()) {
    t += ' ';
    t += path;
  }
  t += ": ";
  t += ErrnoText(err);
  // The path is also stored by itself, so that Brief can find it in the text.
  return Error(
      std::make_shared<const Node>(Node{std::move(t), nullptr, err, kNone, std::string(path)}));
}

Error Error::Errno(int err) {
  return Error(ErrnoText(err), Error(), err);
}

const std::string& Error::text() const {
  return n_ ? n_->text : kEmpty;
}

std::string Error::Brief() const {
  std::string t = text();
  for (const Node* p = n_.get(); p; p = p->cause.get()) {
    const std::string& path = p->path;
    // Starting at the last character but one skips a closing slash: "/a/b/" is cut to "b/", not to
    // nothing.
    auto slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    if (path.size() < 2 || slash == std::string::npos) continue;
    std::string base = path.substr(slash + 1);
    for (size_t at = t.find(path); at != std::string::npos; at = t.find(path, at + base.size())) {
      t.replace(at, path.size(), base);
    }
  }
  return t;
}

Error Error::cause() const {
  return n_ ? Error(n_->cause) : Error();
}

bool Error::Is(const Error& target) const {
  if (!target.n_) return !n_;
  for (const Node* p = n_.get(); p; p = p->cause.get()) {
    // Compares nodes, not texts: two errors made separately with the same words do not match, but
    // copies of a sentinel do.
    if (p == target.n_.get()) return true;
  }
  return false;
}

Error Error::FindTag(int tag) const {
  for (auto p = n_; p; p = p->cause) {
    // The result starts at the matching node, without the wrappers around it.
    if (p->tag == tag) return Error(p);
  }
  return Error();
}

int Error::FindErrno() const {
  for (const Node* p = n_.get(); p; p = p->cause.get()) {
    if (p->err) return p->err;
  }
  return 0;
}

namespace {
ErrorKind cardKind(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return ErrorKind::kCardFull;
    case EROFS:
    case EACCES:
    case EPERM:
      return ErrorKind::kCardReadOnly;
    case EIO:
    case EISDIR:
    case ENOTDIR:
      return ErrorKind::kCardIO;
    default:
      return ErrorKind::kNone;
  }
}
}  // namespace

bool Error::Has(ErrorKind kind) const {
  // A node's kind is the one set, else the card's kind its errno tells (none in a request).
  bool request = static_cast<bool>(FindTag(kRequest));
  for (const Node* p = n_.get(); p; p = p->cause.get()) {
    ErrorKind k = p->kind;
    // Outside a request ENOSPC counts as kCardFull; below a kRequest tag the errno is not taken as
    // the card's.
    if (k == ErrorKind::kNone && p->err && !request) k = cardKind(p->err);
    if (k != ErrorKind::kNone && k == kind) return true;
  }
  return false;
}

Error Error::FindKind(ErrorKind kind) const {
  for (auto p = n_; p; p = p->cause) {
    // Unlike Has, this sees only a kind that was set: for a bare ENOSPC, Has(kCardFull) is true
    // but this returns an empty Error.
    if (p->kind == kind) return Error(p);
  }
  return Error();
}

bool IsNotExist(const Error& e) {
  return e.FindErrno() == ENOENT;
}

}  // namespace pn
