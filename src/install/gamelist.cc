#include "install/gamelist.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include <vector>

namespace pn {

namespace {

// Where one game's element lies in the document, and the ROM its path names.
struct GameSpan {
  size_t begin = 0, end = 0;
  std::string path;
};

struct Scan {
  std::vector<GameSpan> games;
  size_t close = std::string_view::npos;  // the root's end tag, or its "/>" when it has none
  bool selfClosed = false;
};

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Reads the entity at doc[i] ('&') into out; the index after it, or npos when it is not one.
size_t entity(std::string_view doc, size_t i, std::string* out) {
  size_t semi = doc.find(';', i);
  if (semi == std::string_view::npos || semi - i > 12) return std::string_view::npos;
  std::string_view e = doc.substr(i + 1, semi - i - 1);
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (auto [n, c] : kNamed) {
    if (e == n) {
      if (out) out->push_back(c);
      return semi + 1;
    }
  }
  if (e.size() < 2 || e[0] != '#') return std::string_view::npos;
  bool hex = e[1] == 'x';
  std::string_view digits = e.substr(hex ? 2 : 1);
  if (digits.empty()) return std::string_view::npos;
  uint32_t v = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9'          ? c - '0'
            : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
    if (d < 0) return std::string_view::npos;
    v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    if (v > 0x10FFFF) return std::string_view::npos;
  }
  // A path is compared as bytes: only ASCII needs decoding for that.
  if (out && v < 0x80) out->push_back(static_cast<char>(v));
  return semi + 1;
}

Error bad(size_t at, std::string_view why) {
  return Error(fmt::format("not well-formed at byte {}: {}", at, why));
}

// Checks that doc is one well-formed element named gameList and finds its games. No document
// type is taken: none of these files has one, and it could declare entities.
Result<Scan> scan(std::string_view doc) {
  Scan s;
  std::vector<std::string_view> open;
  bool rootSeen = false;
  size_t gameStart = 0;
  bool inPath = false;
  std::string path;
  std::string pathText;
  size_t i = 0;
  if (doc.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  while (i < doc.size()) {
    char c = doc[i];
    if (c != '<') {
      if (open.empty() && !space(c)) return Fail(bad(i, "text outside the list"));
      if (c == '&') {
        size_t next = entity(doc, i, inPath ? &pathText : nullptr);
        if (next == std::string_view::npos) return Fail(bad(i, "a bare '&'"));
        i = next;
        continue;
      }
      if (c == '>' && i >= 2 && doc.substr(i - 2, 3) == "]]>") return Fail(bad(i, "']]>' in text"));
      if (inPath) pathText.push_back(c);
      ++i;
      continue;
    }
    std::string_view rest = doc.substr(i);
    if (rest.starts_with("<!--")) {
      size_t e = doc.find("-->", i + 4);
      if (e == std::string_view::npos) return Fail(bad(i, "an unclosed comment"));
      i = e + 3;
      continue;
    }
    if (rest.starts_with("<?")) {
      size_t e = doc.find("?>", i + 2);
      if (e == std::string_view::npos) return Fail(bad(i, "an unclosed instruction"));
      i = e + 2;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      if (open.empty()) return Fail(bad(i, "text outside the list"));
      size_t e = doc.find("]]>", i + 9);
      if (e == std::string_view::npos) return Fail(bad(i, "an unclosed CDATA section"));
      if (inPath) pathText.append(doc.substr(i + 9, e - i - 9));
      i = e + 3;
      continue;
    }
    if (rest.starts_with("<!")) return Fail(bad(i, "a declaration"));
    bool closing = rest.starts_with("</");
    size_t n = i + (closing ? 2 : 1);
    size_t nameEnd = n;
    while (nameEnd < doc.size() && nameChar(doc[nameEnd])) ++nameEnd;
    if (nameEnd == n) return Fail(bad(i, "a tag without a name"));
    std::string_view name = doc.substr(n, nameEnd - n);
    size_t j = nameEnd;
    bool empty = false;
    if (closing) {
      while (j < doc.size() && space(doc[j])) ++j;
      if (j >= doc.size() || doc[j] != '>') return Fail(bad(i, "an unclosed end tag"));
      if (open.empty() || open.back() != name)
        return Fail(bad(i, "an end tag that does not match"));
    } else {
      // Attributes: name = "value" or 'value', apart by white space.
      while (true) {
        size_t before = j;
        while (j < doc.size() && space(doc[j])) ++j;
        if (j >= doc.size()) return Fail(bad(i, "an unclosed tag"));
        if (doc[j] == '>') break;
        if (doc.substr(j, 2) == "/>") {
          empty = true;
          ++j;
          break;
        }
        if (j == before) return Fail(bad(j, "no space before an attribute"));
        size_t an = j;
        while (j < doc.size() && nameChar(doc[j])) ++j;
        if (j == an) return Fail(bad(j, "a character that starts no attribute"));
        while (j < doc.size() && space(doc[j])) ++j;
        if (j >= doc.size() || doc[j] != '=') return Fail(bad(j, "an attribute without a value"));
        ++j;
        while (j < doc.size() && space(doc[j])) ++j;
        if (j >= doc.size() || (doc[j] != '"' && doc[j] != '\'')) {
          return Fail(bad(j, "an unquoted attribute"));
        }
        char q = doc[j++];
        while (j < doc.size() && doc[j] != q) {
          if (doc[j] == '<') return Fail(bad(j, "'<' in an attribute"));
          if (doc[j] == '&') {
            size_t next = entity(doc, j, nullptr);
            if (next == std::string_view::npos) return Fail(bad(j, "a bare '&'"));
            j = next;
            continue;
          }
          ++j;
        }
        if (j >= doc.size()) return Fail(bad(an, "an unclosed attribute"));
        ++j;
      }
    }
    size_t after = j + 1;
    if (closing) {
      open.pop_back();
      if (open.size() == 2 && name == "path") {
        inPath = false;
        path = pathText;
      }
      if (open.size() == 1 && name == "game") s.games.push_back({gameStart, after, path});
      if (open.empty()) s.close = i;
    } else {
      if (open.empty()) {
        if (rootSeen) return Fail(bad(i, "a second list"));
        if (name != "gameList") return Fail(bad(i, "a document that is no gameList"));
        rootSeen = true;
        if (empty) {
          s.close = j - 1;
          s.selfClosed = true;
        }
      }
      if (open.size() == 1 && name == "game") {
        gameStart = i;
        path.clear();
        if (empty) s.games.push_back({i, after, ""});
      }
      if (open.size() == 2 && name == "path" && !empty) {
        inPath = true;
        pathText.clear();
      }
      if (!empty) open.push_back(name);
    }
    i = after;
  }
  if (!open.empty()) return Fail(bad(doc.size(), "an element left open"));
  if (!rootSeen) return Fail(bad(doc.size(), "no gameList"));
  return s;
}

std::string_view plainPath(std::string_view p) {
  while (!p.empty() && space(p.front())) p.remove_prefix(1);
  while (!p.empty() && space(p.back())) p.remove_suffix(1);
  if (p.starts_with("./")) p.remove_prefix(2);
  return p;
}

std::string entryText(const GamelistGame& g) {
  std::string out = "<game>\n";
  for (auto [tag, text] : {std::pair<std::string_view, const std::string*>{"path", &g.path},
                           {"name", &g.name},
                           {"desc", &g.desc},
                           {"image", &g.image},
                           {"developer", &g.developer},
                           {"releasedate", &g.releaseDate}}) {
    if (text->empty()) continue;
    out += fmt::format("\t\t<{0}>{1}</{0}>\n", tag, XmlEscape(*text));
  }
  out += "\t</game>";
  return out;
}

// The range of a game's element widened to its whole line, when nothing else stands on it.
std::pair<size_t, size_t> wholeLine(std::string_view doc, size_t b, size_t e) {
  size_t lb = b;
  while (lb > 0 && (doc[lb - 1] == ' ' || doc[lb - 1] == '\t')) --lb;
  size_t le = e;
  while (le < doc.size() && (doc[le] == ' ' || doc[le] == '\t' || doc[le] == '\r')) ++le;
  if ((lb == 0 || doc[lb - 1] == '\n') && le < doc.size() && doc[le] == '\n') return {lb, le + 1};
  return {b, e};
}

}  // namespace

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
        out.push_back(c);
    }
  }
  return out;
}

Result<std::vector<std::string>> GamePaths(std::string_view doc) {
  auto s = scan(doc);
  if (!s) return Fail(s.error());
  std::vector<std::string> out;
  for (const GameSpan& g : s->games) out.emplace_back(plainPath(g.path));
  return out;
}

Result<std::string> PutGame(std::string_view doc, const GamelistGame& g) {
  bool blank = true;
  for (char c : doc) blank = blank && space(c);
  if (blank) {
    return "<?xml version=\"1.0\"?>\n<gameList>\n\t" + entryText(g) + "\n</gameList>\n";
  }
  auto s = scan(doc);
  if (!s) return Fail(s.error());
  std::string_view want = plainPath(g.path);
  std::string out(doc);
  for (const GameSpan& game : s->games) {
    if (plainPath(game.path) != want) continue;
    out.replace(game.begin, game.end - game.begin, entryText(g));
    return out;
  }
  if (s->selfClosed) {
    // "<gameList/>" or "<gameList />": the "/" goes, the entry and an end tag come after.
    size_t slash = s->close;
    out.replace(slash, 2, ">\n\t" + entryText(g) + "\n</gameList>");
    return out;
  }
  size_t at = s->close;
  size_t lb = at;
  while (lb > 0 && (doc[lb - 1] == ' ' || doc[lb - 1] == '\t')) --lb;
  if (lb == 0 || doc[lb - 1] == '\n') {
    out.insert(lb, "\t" + entryText(g) + "\n");
  } else {
    out.insert(at, "\n\t" + entryText(g) + "\n");
  }
  return out;
}

Result<std::string> DropGame(std::string_view doc, std::string_view path) {
  auto s = scan(doc);
  if (!s) return Fail(s.error());
  std::string_view want = plainPath(path);
  std::string out(doc);
  // From the last, so that the earlier ranges stay where they are.
  for (auto it = s->games.rbegin(); it != s->games.rend(); ++it) {
    if (plainPath(it->path) != want) continue;
    auto [b, e] = wholeLine(doc, it->begin, it->end);
    out.erase(b, e - b);
  }
  return out;
}

Error AskFrontendReload(int port, int timeoutMs) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error::Sys("socket", "", errno);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string where = fmt::format("127.0.0.1:{}", port);
  auto wait = [&](short events) -> Error {
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, timeoutMs);
    if (n < 0) return Error::Sys("poll", where, errno);
    if (n == 0) return Error(ErrorKind::kTimedOut, where + ": no answer in time");
    return Error();
  };
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS) return Error::Sys("connect", where, errno);
    if (Error e = wait(POLLOUT)) return e;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err) return Error::Sys("connect", where, err);
  }
  std::string req = "GET /reloadgames HTTP/1.0\r\nHost: " + where + "\r\n\r\n";
  size_t sent = 0;
  while (sent < req.size()) {
    if (Error e = wait(POLLOUT)) return e;
    ssize_t n = send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return Error::Sys("send", where, errno);
    if (n > 0) sent += static_cast<size_t>(n);
  }
  // Only the status line matters.
  std::string head;
  while (head.find('\n') == std::string::npos && head.size() < 256) {
    if (Error e = wait(POLLIN)) return e;
    char buf[256];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return Error::Sys("recv", where, errno);
    if (n == 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  if (!head.starts_with("HTTP/1.") || head.size() < 12 || head[9] != '2') {
    return Error(fmt::format("{}: answered {}", where, head.substr(0, head.find('\r'))));
  }
  return Error();
}

}  // namespace pn
