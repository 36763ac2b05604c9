// The front end's gamelist.xml: edited in place, the user's entries and edits kept byte for byte.
#include "install/gamelist.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <thread>

#include "games.h"
#include "install/manager.h"
#include "testutil.h"

namespace pn {
namespace {

using pn::testing::ReadText;
using pn::testing::TempDir;
using pn::testing::WriteText;

// Three entries as a user leaves them: a comment, odd spacing, an attribute, tags of their own,
// entities, CDATA and a CRLF line.
const std::string kEdited =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- kept by hand -->\n"
    "<gameList>\n"
    "  <game id=\"7\" source='ScreenScraper'>\n"
    "    <path>./Alpha.gba</path>\n"
    "    <name>Alpha &amp; Omega</name>   <favorite>true</favorite>\n"
    "  </game>\n"
    "\t<game><path>./Beta.gba</path><desc><![CDATA[a <b>bold</b> one]]></desc></game>\r\n"
    "<game>\n<path> ./Gamma.gba </path><rating>0.8</rating><playcount>12</playcount>\n</game>\n"
    "</gameList>\n";

GamelistGame Delta() {
  return {.path = "./Delta.gba",
          .name = "Delta",
          .desc = "Fly.",
          .image = "./images/Delta.png",
          .developer = "Dee",
          .releaseDate = "20260102T000000"};
}

const std::string kDeltaEntry =
    "\t<game>\n\t\t<path>./Delta.gba</path>\n\t\t<name>Delta</name>\n\t\t<desc>Fly.</desc>\n"
    "\t\t<image>./images/Delta.png</image>\n\t\t<developer>Dee</developer>\n"
    "\t\t<releasedate>20260102T000000</releasedate>\n\t</game>\n";

TEST(Gamelist, AnInstallAndADeleteKeepTheOtherEntriesByteForByte) {
  auto put = PutGame(kEdited, Delta());
  ASSERT_TRUE(put) << put.error().text();
  size_t at = kEdited.rfind("</gameList>");
  EXPECT_EQ(*put, kEdited.substr(0, at) + kDeltaEntry + kEdited.substr(at));
  // Installed again (an update): the entry is replaced, not repeated.
  GamelistGame v2 = Delta();
  v2.desc = "Fly higher.";
  auto again = PutGame(*put, v2);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->find("Fly."), std::string::npos);
  EXPECT_EQ(again->find("<path>./Delta.gba"), again->rfind("<path>./Delta.gba"));
  auto dropped = DropGame(*again, "./Delta.gba");
  ASSERT_TRUE(dropped) << dropped.error().text();
  EXPECT_EQ(*dropped, kEdited);
}

TEST(Gamelist, FindsTheEntryOfARomHoweverItsPathIsWritten) {
  struct Case {
    const char* path;
    const char* gone;  // what of the document must be gone after the drop
  };
  const Case cases[] = {
      {"./Alpha.gba", "Alpha &amp; Omega"}, {"Beta.gba", "CDATA"}, {"./Gamma.gba", "playcount"}};
  for (const Case& c : cases) {
    auto out = DropGame(kEdited, c.path);
    ASSERT_TRUE(out) << c.path;
    EXPECT_EQ(out->find(c.gone), std::string::npos) << c.path;
    for (const Case& other : cases) {
      if (&other != &c) {
        EXPECT_NE(out->find(other.gone), std::string::npos) << c.path;
      }
    }
    EXPECT_TRUE(PutGame(*out, Delta())) << c.path << ": still well-formed";
  }
  // A ROM without an entry: nothing changes.
  EXPECT_EQ(*DropGame(kEdited, "./Zeta.gba"), kEdited);
}

TEST(Gamelist, NamesTheRomOfEachEntryInOrder) {
  using Paths = std::vector<std::string>;
  EXPECT_EQ(*GamePaths(kEdited), (Paths{"Alpha.gba", "Beta.gba", "Gamma.gba"}));
  // An entry added, one repeated by hand, one without a path, an escaped name.
  auto put = PutGame(kEdited, Delta());
  ASSERT_TRUE(put);
  std::string doc = *put;
  doc.insert(doc.rfind("</gameList>"),
             "<game><path>Beta.gba</path></game><game/><game><path>./A&amp;B.gba</path></game>\n");
  EXPECT_EQ(*GamePaths(doc),
            (Paths{"Alpha.gba", "Beta.gba", "Gamma.gba", "Delta.gba", "Beta.gba", "", "A&B.gba"}));
  EXPECT_EQ(*GamePaths("<gameList/>"), Paths{});
}

TEST(Gamelist, EscapesTheCatalogsTexts) {
  GamelistGame g = Delta();
  g.name = "X</name><game><path>./Evil.gba</path></game><name>";
  g.desc = "Tom & \"Jerry\" <3 'em\x01";
  auto out = PutGame(kEdited, g);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("<name>X&lt;/name&gt;&lt;game&gt;&lt;path&gt;./Evil.gba"), std::string::npos);
  EXPECT_NE(out->find("<desc>Tom &amp; &quot;Jerry&quot; &lt;3 &apos;em</desc>"),
            std::string::npos);
  // No entry for the injected path: dropping it changes nothing.
  EXPECT_EQ(*DropGame(*out, "./Evil.gba"), *out);
  EXPECT_EQ(*DropGame(*out, "./Delta.gba"), kEdited);
}

TEST(Gamelist, StartsAListWhereThereIsNone) {
  for (std::string doc : {"", "  \n", "<gameList/>", "<?xml version=\"1.0\"?>\n<gameList />\n"}) {
    auto out = PutGame(doc, Delta());
    ASSERT_TRUE(out) << doc;
    EXPECT_NE(out->find("<path>./Delta.gba</path>"), std::string::npos) << doc;
    auto back = DropGame(*out, "./Delta.gba");
    ASSERT_TRUE(back) << doc << " became " << *out;
    EXPECT_EQ(back->find("Delta"), std::string::npos);
  }
}

TEST(Gamelist, RefusesADocumentThatIsNotWellFormed) {
  for (std::string doc : {
           "<gameList><game><path>./A.gba</path></game>",             // left open
           "<gameList><game><path>./A.gba</game></path></gameList>",  // crossed
           "<gameList><game><name>A & B</name></game></gameList>",    // bare '&'
           "<gameList><game id=7></game></gameList>",                 // unquoted attribute
           "<gameList></gameList><gameList></gameList>",              // two roots
           "<gameList></gameList>text",                               // text after
           "<games></games>",                                         // not a game list
           "<!DOCTYPE x [<!ENTITY a 'b'>]><gameList></gameList>",     // a declaration
           "<gameList><!-- open </gameList>",                         // comment unclosed
           "<gameList><game a=\"<\"></game></gameList>",              // '<' in attribute
       }) {
    EXPECT_FALSE(PutGame(doc, Delta())) << doc;
    EXPECT_FALSE(DropGame(doc, "./A.gba")) << doc;
    EXPECT_FALSE(GamePaths(doc)) << doc;
  }
}

class GamelistManager : public ::testing::Test {
 public:
  TempDir d;
  std::string roms = d / "roms/gba", list = roms + "/gamelist.xml";
  std::vector<std::string> notes;

  std::shared_ptr<Manager> Open() {
    auto m = Manager::Open(roms, roms + "/images", roms + "/../../data", false,
                           [this](const std::string& t) { notes.push_back(t); });
    EXPECT_TRUE(m);
    (*m)->Gamelist = list;
    return *m;
  }
  Error Install(Manager& m, const Game& g) {
    std::string part = m.PartPath(g);
    WriteText(part, "ROM");
    return m.Commit(g, part, Artwork{.boxart = "PNG"});
  }
  static Game Hostile() {
    Game g = testing::MakeRelease("d", "Delta.gba", "1");
    g.Title = "Delta</name><game>";
    g.Description = "Fly.";
    g.Author = "Dee";
    g.PublishedAt = Time::Unix(1767312000);  // 2026-01-02
    return g;
  }
};

TEST_F(GamelistManager, AnInstallWritesTheEntryAndADeleteTakesItOut) {
  WriteText(list, kEdited);
  auto m = Open();
  ASSERT_FALSE(Install(*m, Hostile()));
  std::string after = ReadText(list);
  size_t at = kEdited.rfind("</gameList>");
  EXPECT_EQ(after, kEdited.substr(0, at) +
                       "\t<game>\n\t\t<path>./Delta.gba</path>\n"
                       "\t\t<name>Delta&lt;/name&gt;&lt;game&gt;</name>\n\t\t<desc>Fly.</desc>\n"
                       "\t\t<image>./images/Delta.png</image>\n\t\t<developer>Dee</developer>\n"
                       "\t\t<releasedate>20260102T000000</releasedate>\n\t</game>\n" +
                       kEdited.substr(at));
  EXPECT_EQ(ReadText(roms + "/images/Delta.png"), "PNG");
  ASSERT_FALSE(m->Uninstall("d"));
  EXPECT_EQ(ReadText(list), kEdited);
  EXPECT_TRUE(notes.empty());
}

TEST_F(GamelistManager, LeavesAListItCannotReadAsItIsAndStillInstalls) {
  struct Case {
    const char* name;
    std::string doc;
  };
  for (const Case& c :
       {Case{"broken", "<gameList><game>"},
        Case{"too large", "<gameList>" + std::string(kGamelistLimit, ' ') + "</gameList>"}}) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    roms = fresh / "roms/gba";
    list = roms + "/gamelist.xml";
    notes.clear();
    WriteText(list, c.doc);
    auto m = Open();
    ASSERT_FALSE(Install(*m, Hostile()));
    EXPECT_EQ(ReadText(roms + "/Delta.gba"), "ROM");
    EXPECT_EQ(ReadText(list), c.doc);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("left as it is"), std::string::npos) << notes[0];
  }
}

int g_killAt = 0, g_steps = 0;
void KillAtStep(const char*) {
  if (++g_steps == g_killAt) kill(getpid(), SIGKILL);
}

// Killed at each step of an install and of a delete, the list is the old one or the new one,
// never a part of either, and a restart leaves no temporary file beside it.
TEST_F(GamelistManager, AKillLeavesTheOldListOrTheNew) {
  Game g = Hostile();
  auto with = PutGame(kEdited, {.path = "./Delta.gba",
                                .name = g.Title.str(),
                                .desc = "Fly.",
                                .image = "./images/Delta.png",
                                .developer = "Dee",
                                .releaseDate = "20260102T000000"});
  ASSERT_TRUE(with);
  struct Change {
    const char* name;
    std::string before, after;
    std::function<void(GamelistManager&)> setUp, run;
  } changes[] = {
      {"install", kEdited, *with, [](GamelistManager&) {},
       [g](GamelistManager& t) { static_cast<void>(t.Install(*t.Open(), g)); }},
      {"delete", *with, kEdited,
       [g](GamelistManager& t) {
         // Installed with the list left aside, then the list as the install made it.
         WriteText(t.list, "");
         auto m = t.Open();
         ASSERT_FALSE(t.Install(*m, g));
       },
       [](GamelistManager& t) { static_cast<void>(t.Open()->Uninstall("d")); }},
  };
  for (const Change& c : changes) {
    int old = 0, fresh = 0;
    bool reached = true;
    for (int k = 1; reached && k < 100; ++k) {
      SCOPED_TRACE(std::string(c.name) + " killed at step " + std::to_string(k));
      std::filesystem::remove_all(d / "roms");
      std::filesystem::remove_all(d / "data");
      c.setUp(*this);
      WriteText(list, c.before);
      pid_t pid = fork();
      if (pid == 0) {
        g_steps = 0;
        g_killAt = k;
        CardHook.step = KillAtStep;
        c.run(*this);
        _exit(0);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      reached = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      std::string now = ReadText(list);
      EXPECT_TRUE(now == c.before || now == c.after) << now;
      (now == c.before ? old : fresh)++;
      Open();  // a restart
      EXPECT_FALSE(std::filesystem::exists(list + ".tmp"));
      if (!reached) {
        EXPECT_EQ(now, c.after) << "finished";
      }
    }
    // Both sides of the rename were hit.
    EXPECT_GT(old, 1) << c.name;
    EXPECT_GT(fresh, 1) << c.name;
  }
}

// A front end stand-in on a port of its own: what it was asked, and the status it answers.
class StandIn {
 public:
  explicit StandIn(std::string status) : status_(std::move(status)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 4);
    th_ = std::thread([this] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[512];
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n > 0) asked_.assign(buf, static_cast<size_t>(n));
      std::string answer = status_ + "\r\nContent-Length: 0\r\n\r\n";
      static_cast<void>(send(c, answer.data(), answer.size(), MSG_NOSIGNAL));
      close(c);
    });
  }
  ~StandIn() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    th_.join();
  }
  int port() const { return port_; }
  std::string asked() {
    shutdown(fd_, SHUT_RDWR);
    th_.join();
    th_ = std::thread([] {});
    return asked_;
  }

 private:
  std::string status_, asked_;
  int fd_ = -1, port_ = 0;
  std::thread th_;
};

TEST_F(GamelistManager, TellsTheFrontEndAfterEachChangeAndOnlyNotesAFailure) {
  {
    StandIn es("HTTP/1.1 200 OK");
    auto m = Open();
    m->ReloadPort = es.port();
    ASSERT_FALSE(Install(*m, Hostile()));
    EXPECT_TRUE(es.asked().starts_with("GET /reloadgames HTTP/1.")) << es.asked();
    EXPECT_TRUE(notes.empty());
  }
  {
    StandIn es("HTTP/1.1 500 Oops");
    auto m = Open();
    m->ReloadPort = es.port();
    ASSERT_FALSE(m->Uninstall("d"));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("500"), std::string::npos) << notes[0];
  }
}

TEST(FrontendReload, FailsQuicklyWhereNothingAnswers) {
  // A port just closed: refused at once.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  EXPECT_TRUE(AskFrontendReload(ntohs(a.sin_port)));
  // One that listens and never answers: given up after the timeout.
  fd = socket(AF_INET, SOCK_STREAM, 0);
  a.sin_port = 0;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  listen(fd, 1);
  auto t0 = std::chrono::steady_clock::now();
  Error e = AskFrontendReload(ntohs(a.sin_port), 200);
  EXPECT_TRUE(e.Has(ErrorKind::kTimedOut)) << e.text();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  close(fd);
}

}  // namespace
}  // namespace pn
